/*
 * Supplies the program's look: a list of Ming font families, a font of a given pixel size built
 * from that list, the application-wide font family, one Qt style sheet, and Qt's own Traditional
 * Chinese translations. mingFont and applyApplicationFont both take their families from
 * mingFamilies, so changing that list changes both. The style sheet picks controls by their "role"
 * property or by object name. installQtTranslations keeps its translator in a function-local
 * static, so it loads at most once per process.
 */
#include "style.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QStringList Style::mingFamilies()
{
    // Order matters: setFamilies makes Qt try the first family and fall back to the second only
    // for a family that is not installed.
    return {QStringLiteral("細明體"), QStringLiteral("AR PL UMing TW")};
}

QFont Style::mingFont(int pixelSize)
{
    // Starts from a default QFont and sets only the families and a size in pixels, so the size
    // does not follow the screen's point-to-pixel scaling.
    QFont font;
    font.setFamilies(mingFamilies());
    font.setPixelSize(pixelSize);
    return font;
}

void Style::applyApplicationFont(QGuiApplication &app)
{
    // Starts from the current application font, so only the family list changes and its size and
    // other attributes stay.
    QFont font = app.font();
    font.setFamilies(mingFamilies());
    app.setFont(font);
}

QString Style::styleSheet()
{
    // Controls carry a "role" property in the forms; the sheet styles by role
    // so the forms keep only the designer names.
    return QStringLiteral(R"(
QMainWindow, QDialog { background: #dfe6f2; }
QFrame[role="panel"] {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #eef2fa, stop:1 #cfd9ea);
    border: 1px solid #9aabc8;
}
QPushButton[role="caption"] {
    color: white;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3f6fd0, stop:1 #1c45a0);
    border: 1px solid #143782;
    border-radius: 2px;
    padding: 0px;
}
QPushButton[role="caption"]:pressed { background: #163a8c; }
QPushButton[role="title"] {
    color: white;
    font-style: italic;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #9cc6f4, stop:1 #5e9ee6);
    border: 1px solid #4a86cc;
    border-radius: 3px;
}
QPushButton[role="picker"] {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #7fdc7f, stop:1 #2e9e3a);
    border: 1px solid #1f6e27;
    border-radius: 2px;
    padding: 0px;
}
QPushButton[role="speed"] {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #d3dcec);
    border: 1px solid #8093b8;
    border-radius: 3px;
    padding: 0px;
}
QPushButton[role="speed"]:hover { border-color: #3f6fd0; }
QPushButton[role="speed"]:pressed { background: #c3cfe6; }
QPushButton[role="speed"]:disabled { color: #9aa3b5; }
QPushButton#SpeedButton2:enabled { color: blue; }
QPushButton[role="series"] {
    background: #f4f6fb;
    border: 1px solid #8093b8;
    padding: 0px;
}
QPushButton[role="series"]:checked {
    background: #b9c9e6;
    border: 2px solid #3f6fd0;
}
QPushButton[role="series"]:!checked { background: #e4e4e4; border: 1px dashed #8093b8; }
QTableWidget[role="daygrid"]::item:focus { border: 2px solid #d04000; }
QTableWidget[role="daygrid"] { selection-background-color: #cfe0ff; selection-color: navy; }
QComboBox QAbstractItemView { background: white; color: black; selection-background-color: #3f6fd0; selection-color: white; }
QComboBox { selection-background-color: #3f6fd0; selection-color: white; }
QLineEdit { background: white; border: 1px solid #8093b8; padding: 0px 1px; }
QLineEdit#MaskEdit1 { color: navy; }
QLineEdit[role="grey"] { background: rgb(224, 224, 224); }
QComboBox { background: white; border: 1px solid #8093b8; padding: 0px 2px; }
QTableWidget[role="daygrid"], QTableWidget[role="list"] {
    color: navy;
    background: white;
    gridline-color: #8c8c8c;
    border: 1px solid #8093b8;
}
QTabWidget::pane { border: 1px solid #9aabc8; top: -1px; background: #e8edf6; }
QTabBar::tab {
    height: 18px;
    padding: 0px 10px;
    border: 1px solid #9aabc8;
    border-bottom: none;
    background: #cfd9ea;
    margin-right: 2px;
}
QTabBar::tab:selected { background: #e8edf6; color: #143782; }
QProgressBar { border: 1px solid #9aabc8; background: white; text-align: center; }
QProgressBar::chunk { background: #3f6fd0; }
QStatusBar { background: #cfd9ea; border-top: 1px solid #9aabc8; }
QGroupBox[role="radio"] { border: 1px solid #8093b8; margin-top: 0px; }
)");
}

bool Style::installQtTranslations()
{
    // Lives as long as the application.
    static QTranslator *translator = nullptr;
    // An earlier successful call already installed the translations; returning true again keeps
    // them from being installed twice.
    if (translator)
        return true;
    // Parented to the application object, so the application deletes it at exit; a failed load
    // deletes it here and leaves the static null, so a later call tries again.
    auto *t = new QTranslator(QCoreApplication::instance());
    // load builds the file name from the prefix "qtbase", the separator "_" and the locale's
    // language names, and looks in Qt's installed translations folder; no matching file makes it
    // fail.
    if (!t->load(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan), QStringLiteral("qtbase"),
                 QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    // Set only after installing, so a non-null static always means the translations are installed.
    translator = t;
    return true;
}
