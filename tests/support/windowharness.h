#pragma once

// The program as the window tests run it: a fixture database, the data
// modules, the main window, and every message or error it shows recorded
// instead of a modal box. Tests derive from it to add their rows.
#include "fixture.h"
#include "msgseam.h"
#include "public_data_module.h"
#include "udm.h"
#include "uposkelu.h"
#include "windowforms.h"

#include <QApplication>
#include <QPointer>
#include <QTableWidget>
#include <QtTest>

#include <functional>
#include <memory>

struct WindowHarness
{
    FbFixture fx;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TDataModPub> pub;
    QPointer<TFPos_Kelu> w;
    QStringList shown; // "kind: text" of every message and error
    std::function<void()> onShown;

    WindowHarness() { fx.writeLoginIni(QStringLiteral("Velmok")); }
    virtual ~WindowHarness()
    {
        MsgSeam::setHook({});
        delete w.data();
    }
    WindowHarness(const WindowHarness &) = delete;
    WindowHarness &operator=(const WindowHarness &) = delete;

    // Settings a test gives the window before it is shown.
    virtual void prepare(TFPos_Kelu &) {}

    void start(bool show = true)
    {
        MsgSeam::setHook([this](const QString &kind, const QString &text) {
            shown << kind + QStringLiteral(": ") + text;
            if (onShown)
                onShown();
        });
        dm = std::make_unique<TDM>(fx.options());
        QVERIFY2(dm->startupError().isEmpty(), qPrintable(dm->startupError()));
        pub = std::make_unique<TDataModPub>(fx.storePath());
        w = new TFPos_Kelu(*dm, *pub);
        FPos_Kelu = w;
        prepare(*w);
        if (show) {
            w->show();
            QVERIFY(QTest::qWaitForWindowActive(w));
        }
    }
    Ui::TFPos_Kelu *ui() const { return w->ui; }
    static QString focused()
    {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    }
};

inline QString cell(QTableWidget *grid, int row, int column)
{
    const QTableWidgetItem *item = grid->item(row, column);
    return item ? item->text() : QString();
}
