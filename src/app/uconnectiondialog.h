#pragma once

#include "connectionsetup.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class TDM;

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
    QString resultText() const;
    // A try of the connection is running (its result not in yet).
    bool testing() const { return m_thread != nullptr; }

    QLineEdit *nameEdit = nullptr;
    QLineEdit *databaseEdit = nullptr;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QLineEdit *roleEdit = nullptr;
    QPushButton *browseButton = nullptr;
    QPushButton *testButton = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *cancelButton = nullptr;

signals:
    void tested(const QString &result);

protected:
    void reject() override;

private:
    void browse();
    void startTest();
    void save();
    void showResult(const QString &text, bool good);
    void waitForTest();

    TDM &m_dm;
    QLabel *m_result = nullptr;
    QThread *m_thread = nullptr;
};
