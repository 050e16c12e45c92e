/*
 * Provides the library's two C entry points. ShowForm finds the hand-off directory, which is
 * beside the library or else Paths::handOffDirectory(). It builds a Report there and shows it in a
 * modal QPrintPreviewDialog, whose tool bar gains a PDF export action and a label saying where the
 * file went. RptPreview_RenderPdf builds the same Report from a given directory and writes it
 * straight to PDF, starting an offscreen QApplication when none runs. Both catch every exception
 * at the C boundary and turn it into a message box, or a stderr line and a return code.
 */
#include "rptpreview.h"

#include "keluerror.h"
#include "monthreport.h"
#include "paths.h"
#include "report.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QToolBar>

#include <cstdio>
#include <exception>
#include <memory>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

// Any object of this library; its address tells which file it came from.
const char libraryAnchor = 0;

// Title of the preview window and of both error boxes.
const QString DialogTitle = QStringLiteral("預覽列印");

// The directory this library was loaded from, with a trailing "/": the
// program directory, since the library lies beside the program.
QString libraryDirectory()
{
#if defined(_WIN32)
    HMODULE module = nullptr;
    // Looks up the module that holds libraryAnchor, without changing its reference count, so the
    // path found is this DLL's.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&libraryAnchor), &module)) {
        wchar_t name[MAX_PATH * 4];
        // A result that fills the buffer means the path was cut short, so it is rejected and the
        // fallback is used.
        const DWORD n = GetModuleFileNameW(module, name, DWORD(sizeof name / sizeof name[0]));
        if (n > 0 && n < sizeof name / sizeof name[0])
            return QFileInfo(QString::fromWCharArray(name, int(n))).absolutePath() + QLatin1Char('/');
    }
#else
    Dl_info info{};
    // dladdr maps the anchor's address to the shared object holding it; an empty file name also
    // falls through.
    if (dladdr(&libraryAnchor, &info) && info.dli_fname && *info.dli_fname)
        return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath() + QLatin1Char('/');
#endif
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

void exportPdf(QWidget *parent, const Report &report)
{
    // The user's documents, under a name that says what and which month.
    const QString name = report.month().isEmpty()
                             ? report.documentTitle() + QStringLiteral(".pdf")
                             : MonthReport::pdfFileName(report.month());
    const QString suggested = QDir(Paths::documentsDirectory()).filePath(name);
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("匯出 PDF"), suggested,
                                                QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    // Adds the extension when it is missing or different: "june" becomes "june.pdf", while
    // "june.PDF" stays as it is.
    if (QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) != 0)
        path += QStringLiteral(".pdf");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        report.writePdf(path);
        QApplication::restoreOverrideCursor();
        // Where it went, as the window's own export says it.
        if (auto *saved = parent->findChild<QLabel *>(QStringLiteral("savedPdfLabel")))
            saved->setText(QStringLiteral("  已存成 PDF：%1").arg(QDir::toNativeSeparators(path)));
    } catch (const KeluError &e) {
        // Restored before the box opens, so the box does not show the wait cursor.
        QApplication::restoreOverrideCursor();
        QMessageBox box(QMessageBox::Critical, DialogTitle,
                        QStringLiteral("存檔失敗。\n請選擇可寫入的資料夾，確認磁碟尚有空間，再存一次。"),
                        QMessageBox::Ok, parent);
        box.setDetailedText(e.text());
        box.exec();
    }
}

// What failed and what to do; the technical words under the details.
void previewFailed(const QString &details)
{
    QMessageBox box(QMessageBox::Critical, DialogTitle,
                    QStringLiteral("無法開啟報表預覽。\n請再按一次「印 表」；仍不行時請將詳細資料交給系統管理員。"),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setDetailedText(details);
    box.exec();
}

void showPreview(const QString &dir)
{
    // Throws on bad hand-off files; ShowForm catches this and calls previewFailed.
    const Report report = Report::fromHandOff(dir, Paths::chartBitmapPath());

    QPrinter printer(QPrinter::HighResolution);
    report.setUpPrinter(printer);
    QPrintPreviewDialog dialog(&printer, QApplication::activeWindow());
    dialog.setWindowTitle(DialogTitle + QStringLiteral(" - ") + report.documentTitle());
    // report and dialog live until exec() returns, so the lambdas capturing them by reference
    // never outlive them.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&report](QPrinter *target) { report.print(target); });

    // The preview's own tool bar prints; PDF export sits beside it.
    if (auto *bar = dialog.findChild<QToolBar *>()) {
        // The export action and its label exist only when the dialog has a tool bar. exportPdf
        // finds the label by this object name and skips it if it is absent.
        bar->addSeparator();
        QAction *pdf = bar->addAction(QStringLiteral("匯出 PDF"));
        pdf->setObjectName(QStringLiteral("exportPdfAction"));
        pdf->setToolTip(QStringLiteral("將報表存成 PDF 檔"));
        QObject::connect(pdf, &QAction::triggered, &dialog, [&dialog, &report] { exportPdf(&dialog, report); });
        auto *saved = new QLabel(bar);
        saved->setObjectName(QStringLiteral("savedPdfLabel"));
        saved->setTextInteractionFlags(Qt::TextSelectableByMouse);
        bar->addWidget(saved);
    }

    if (const QScreen *screen = dialog.screen()) {
        const QRect avail = screen->availableGeometry();
        // Width is at most 1000 pixels and height is nine tenths of the available height: a
        // 1920×1080 area gives 1000×972.
        dialog.resize(qMin(avail.width(), 1000), qMin(avail.height(), avail.height() * 9 / 10));
    }
    dialog.exec();
}

} // namespace

extern "C" RPTPREVIEW_EXPORT void ShowForm()
{
    // The cast fails both with no application and with a non-widget one; the dialog and message
    // boxes need a QApplication.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        std::fputs("RptPreview: ShowForm needs the calling program's QApplication\n", stderr);
        return;
    }
    // Nothing may escape into the caller through the C boundary.
    try {
        // The hand-off files lie beside the library (the program directory);
        // for an installation the user cannot write, in the user's folder.
        QString dir = libraryDirectory();
        // The ini file decides the directory: if it is not beside the library, the user's hand-off
        // folder is used.
        if (!QFileInfo::exists(dir + QStringLiteral("rpttemp.ini")))
            dir = Paths::handOffDirectory();
        showPreview(dir);
    } catch (const KeluError &e) {
        previewFailed(e.text());
    } catch (const std::exception &e) {
        previewFailed(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        previewFailed(QStringLiteral("Unknown error"));
    }
}

extern "C" RPTPREVIEW_EXPORT int RptPreview_RenderPdf(const char *programDir, const char *chartPath,
                                                      const char *pdfPath)
{
    // Returns 1 before touching Qt; only chartPath may be null or empty.
    if (!programDir || !*programDir || !pdfPath || !*pdfPath)
        return 1;

    // A PDF needs fonts but no display; argc/argv must outlive the app.
    static int argc = 3;
    // Static because QApplication keeps references to argc and argv while it lives.
    static char arg0[] = "RptPreview";
    static char arg1[] = "-platform";
    static char arg2[] = "offscreen";
    static char *argv[] = {arg0, arg1, arg2, nullptr};
    // Destroyed on return, after the PDF is written, so an application started here lives only for
    // this call.
    std::unique_ptr<QApplication> ownApp;
    if (!QCoreApplication::instance()) {
        // Reset on each call, since QApplication removes the options it consumes, such as
        // -platform offscreen, and lowers argc.
        argc = 3;
        ownApp = std::make_unique<QApplication>(argc, argv);
    } else if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        std::fputs("RptPreview: cannot render inside a non-GUI QCoreApplication\n", stderr);
        return 2;
    }

    try {
        QString dir = QString::fromUtf8(programDir);
        // Hand-off file names are appended directly, so the directory must end in a separator, as
        // libraryDirectory() returns it.
        if (!dir.endsWith(QLatin1Char('/')) && !dir.endsWith(QLatin1Char('\\')))
            dir += QLatin1Char('/');
        const QString chart = chartPath && *chartPath ? QString::fromUtf8(chartPath) : Paths::chartBitmapPath();
        Report::fromHandOff(dir, chart).writePdf(QString::fromUtf8(pdfPath));
        return 0;
    } catch (const KeluError &e) {
        std::fprintf(stderr, "RptPreview: %s\n", e.what());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "RptPreview: %s\n", e.what());
    } catch (...) {
        std::fputs("RptPreview: unknown error\n", stderr);
    }
    // Reached only after an exception; each kind ends as code 2.
    return 2;
}
