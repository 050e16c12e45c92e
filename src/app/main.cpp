// VUzu_Kelu: daily takings of the cash registers.
#include "embeddedengine.h"
#include "msgseam.h"
#include "paths.h"
#include "public_data_module.h"
#include "serverwait.h"
#include "style.h"
#include "termination.h"
#include "udm.h"
#include "uempwin.h"
#include "uposkelu.h"

#include <QApplication>
#include <QDir>
#include <QPointer>

#include <atomic>

#include <cstdio>

#include <memory>

namespace {
// Closes the window as the leave button does and ends the event loop. A box
// open at that moment is closed first and the window only once the box's
// own loop has returned: closing the window under it would delete the box
// while it runs.
void endProgram()
{
    if (QWidget *modal = QApplication::activeModalWidget()) {
        modal->close();
        QMetaObject::invokeMethod(qApp, &endProgram, Qt::QueuedConnection);
        return;
    }
    if (FPos_Kelu)
        FPos_Kelu->close();
    QCoreApplication::exit(0);
}
} // namespace

int main(int argc, char *argv[])
{
    // Answered before the window system is touched: no display needed.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--help" || a == "-h") {
            std::printf("Usage: %s [--help] [--version]\n\n"
                        "收銀每日營業狀況: the daily takings of the cash registers for a month, by day,\n"
                        "in the takings classes Y, N and U, as day grids, a chart and a printed report.\n\n"
                        "Settings: login.ini and connections.ini beside the program, or in\n"
                        "$XDG_CONFIG_HOME/VUzu_Kelu/ when the program's folder is not writable.\n"
                        "Keys: F3 or Ctrl+F search, Ctrl+P print, F5 clear, Ctrl+Q leave,\n"
                        "Alt+1..5 chart series, Esc cancels a running search.\n",
                        argv[0]);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (a == "--version" || a == "-v") {
            std::printf("VUzu_Kelu %s\n", KELU_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }

    // A signal to end closes the window as the leave button does, so
    // login.ini is written back and a print in progress drops its table.
    static std::atomic_bool endRequested{false};
    Termination::install([](int) {
        endRequested = true;
        // A call waiting on a server that no longer answers would hold the
        // close below: every wait ends now (within a second or two).
        ServerWait::abandonAll();
        if (qApp)
            QMetaObject::invokeMethod(qApp, &endProgram, Qt::QueuedConnection);
    });
    QApplication app(argc, argv);
    // Before the first connection: lets kelu-report (cron) and isql share
    // an embedded database file with the open window.
    const QString engineNote = EmbeddedEngine::shareDatabaseFiles();
    if (!engineNote.isEmpty())
        qWarning("The embedded database stays single-process: %s", qPrintable(engineNote));
    QApplication::setApplicationName(QStringLiteral("VUzu_Kelu"));
    // Qt's own dialogs and buttons (file dialog, print preview, message
    // box buttons) in Traditional Chinese, like the rest of the program.
    Style::installQtTranslations();
    Style::applyApplicationFont(app);

    // The scratch store opens its file there as the data module is made.
    QDir().mkpath(Paths::scratchDirectory());
    Paths::keepFilesPrivate(Paths::scratchDirectory());

    // A start-up failure is shown once, by the window as it opens.
    auto dm = std::make_unique<TDM>();
    if (!dm->settingsNote().isEmpty())
        qWarning("%s", qPrintable(dm->settingsNote()));

    // The window registers itself through the public module when shown, so
    // the module must exist before the window that holds on to it.
    auto dataModPub = std::make_unique<TDataModPub>(dm->PosServer.storePath());
    FPos_Kelu = new TFPos_Kelu(*dm, *dataModPub);
    const QPointer<TFPos_Kelu> mainWindow = FPos_Kelu;
    FEmp_Win = new TFEmp_Win(*dm);

    FPos_Kelu->show();
    // A signal that came while the window was being made (a start on a
    // server that does not answer) ends it here, as a leave would.
    if (endRequested && mainWindow && mainWindow->isVisible())
        mainWindow->close();
    const int rc = endRequested ? 0 : app.exec();

    // Reverse order of creation, the data module last; it writes login.ini
    // while the application can still show what went wrong.
    dataModPub.reset();
    delete FEmp_Win;
    delete mainWindow.data();
    dm->DataModuleDestroy();
    if (!dm->shutdownError().isEmpty())
        MsgSeam::error(nullptr, dm->shutdownError(), MsgSeam::SettingsSaveFailed);
    dm.reset();
    return rc;
}
