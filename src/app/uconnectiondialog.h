#pragma once

#include "connectionsetup.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class TDM;
namespace MonthSearch {
class Control;
}

// 連線設定: the database the program reads, entered, tried and saved.
// Saving writes the connection store (owner-only) and login.ini's name,
// path and user; the password stays in the store, never in login.ini.
class TFConnection : public QDialog
{
    Q_OBJECT
public:
    // `reason`: why it opened (the start-up's connect error), or "".
    TFConnection(TDM &dm, const QString &reason, QWidget *parent = nullptr);
    ~TFConnection() override;

    ConnectionSetup::Settings settings() const;
    void setSettings(const ConnectionSetup::Settings &settings);
    // What the last try or save says, in Chinese; the engine's words of a
    // failure beside it, in detailText().
    QString resultText() const;
    QString detailText() const;
    // The engine's words are shown only on 顯示詳情 (detailButton).
    bool detailShown() const;

    QLineEdit *nameEdit = nullptr;
    QLineEdit *databaseEdit = nullptr;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QLineEdit *roleEdit = nullptr;
    QPushButton *browseButton = nullptr;
    QPushButton *testButton = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *detailButton = nullptr;

signals:
    // A try (測試連線, or the one of 儲存) ended: "" when it connected,
    // "cancelled", or why not.
    void tested(const QString &result);

protected:
    void reject() override;

private:
    void browse();
    void startTest();
    void save();
    void showResult(const QString &text, bool good, const QString &details = {});
    // Tries the settings beside the window, which keeps painting and takes
    // Esc to end the try; `then` gets "" when it connected, else why not.
    void tryConnect(const ConnectionSetup::Settings &settings, const QString &busyText,
                    const std::function<void(const QString &failure, bool cancelled)> &then);
    void waitForTest();

    TDM &m_dm;
    QLabel *m_intro = nullptr;
    QLabel *m_result = nullptr;
    QLabel *m_detail = nullptr;
    QThread *m_thread = nullptr;
    std::shared_ptr<MonthSearch::Control> m_control;
};
