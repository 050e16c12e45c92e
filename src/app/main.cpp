// VUzu_Kelu: daily takings of the cash registers.
#include "embeddedengine.h"
#include "msgseam.h"
#include "paths.h"
#include "public_data_module.h"
#include "style.h"
#include "termination.h"
#include "udm.h"
#include "uempwin.h"
#include "uposkelu.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QDir>
#include <QPointer>

#include <memory>

int main(int argc, char *argv[])
{
    // A signal to end closes the window as the leave button does, so
    // login.ini is written back and a print in progress drops its table.
    Termination::install([](int) {
        QMetaObject::invokeMethod(
            qApp,
            [] {
                if (FPos_Kelu)
                    FPos_Kelu->close();
                QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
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
    QTranslator qtTranslations;
    if (qtTranslations.load(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan),
                            QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslations);
    Style::applyApplicationFont(app);

    // The scratch store opens its file there as the data module is made.
    QDir().mkpath(Paths::scratchDirectory());
    Paths::keepFilesPrivate(Paths::scratchDirectory());

    // A start-up failure is shown once, by the window as it opens.
    auto dm = std::make_unique<TDM>();

    // The window registers itself through the public module when shown, so
    // the module must exist before the window that holds on to it.
    auto dataModPub = std::make_unique<TDataModPub>(dm->PosServer.storePath());
    FPos_Kelu = new TFPos_Kelu(*dm, *dataModPub);
    const QPointer<TFPos_Kelu> mainWindow = FPos_Kelu;
    FEmp_Win = new TFEmp_Win(*dm);

    FPos_Kelu->show();
    const int rc = app.exec();

    // Reverse order of creation, the data module last; it writes login.ini
    // while the application can still show what went wrong.
    dataModPub.reset();
    delete FEmp_Win;
    delete mainWindow.data();
    dm->DataModuleDestroy();
    if (!dm->shutdownError().isEmpty())
        MsgSeam::error(nullptr, dm->shutdownError(), MsgSeam::SaveFailed);
    dm.reset();
    return rc;
}
