#include "uconnectiondialog.h"

#include "paths.h"
#include "style.h"
#include "udm.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

TFConnection::TFConnection(TDM &dm, const QString &reason, QWidget *parent) : QDialog(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("FConnection"));
    setWindowTitle(QStringLiteral("連線設定"));
    setFont(Style::mingFont(15));
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(this);
    intro->setWordWrap(true);
    intro->setText(reason.isEmpty()
                       ? QStringLiteral("收銀資料所在的資料庫：")
                       : QStringLiteral("無法連線到資料庫：%1\n請設定收銀資料所在的資料庫。").arg(reason));
    layout->addWidget(intro);

    auto *form = new QFormLayout;
    nameEdit = new QLineEdit(this);
    databaseEdit = new QLineEdit(this);
    databaseEdit->setPlaceholderText(QStringLiteral("/資料/pos.fdb 或 主機/埠:路徑"));
    databaseEdit->setMinimumWidth(360);
    browseButton = new QPushButton(QStringLiteral("瀏覽…"), this);
    browseButton->setAutoDefault(false);
    auto *databaseRow = new QHBoxLayout;
    databaseRow->addWidget(databaseEdit, 1);
    databaseRow->addWidget(browseButton);
    userEdit = new QLineEdit(this);
    passwordEdit = new QLineEdit(this);
    passwordEdit->setEchoMode(QLineEdit::Password);
    roleEdit = new QLineEdit(this);
    form->addRow(QStringLiteral("連線名稱"), nameEdit);
    form->addRow(QStringLiteral("資料庫"), databaseRow);
    form->addRow(QStringLiteral("使用者"), userEdit);
    form->addRow(QStringLiteral("密碼"), passwordEdit);
    form->addRow(QStringLiteral("角色"), roleEdit);
    layout->addLayout(form);

    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("ConnectionResult"));
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_result->setMinimumHeight(m_result->fontMetrics().height() * 3);
    m_result->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_result);

    // Plain buttons: a save that fails must not close the dialog.
    auto *buttons = new QHBoxLayout;
    testButton = new QPushButton(QStringLiteral("測試連線"), this);
    saveButton = new QPushButton(QStringLiteral("儲存"), this);
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    testButton->setAutoDefault(false);
    cancelButton->setAutoDefault(false);
    saveButton->setDefault(true);
    buttons->addWidget(testButton);
    buttons->addStretch(1);
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    connect(browseButton, &QPushButton::clicked, this, &TFConnection::browse);
    connect(testButton, &QPushButton::clicked, this, &TFConnection::startTest);
    connect(saveButton, &QPushButton::clicked, this, &TFConnection::save);
    connect(cancelButton, &QPushButton::clicked, this, &TFConnection::reject);

    const QString name = dm.PosServer.connectionName().isEmpty() ? QStringLiteral("Velmok")
                                                                 : dm.PosServer.connectionName();
    ConnectionSetup::Settings s = ConnectionSetup::load(dm.PosServer.storePath(), name);
    if (s.user.isEmpty())
        s.user = QStringLiteral("SYSDBA");
    setSettings(s);
    (s.database.isEmpty() ? databaseEdit : passwordEdit)->setFocus();
}

TFConnection::~TFConnection() { waitForTest(); }

ConnectionSetup::Settings TFConnection::settings() const
{
    return {nameEdit->text().trimmed(), databaseEdit->text().trimmed(), userEdit->text().trimmed(),
            passwordEdit->text(), roleEdit->text().trimmed()};
}

void TFConnection::setSettings(const ConnectionSetup::Settings &s)
{
    nameEdit->setText(s.name);
    databaseEdit->setText(s.database);
    userEdit->setText(s.user);
    passwordEdit->setText(s.password);
    roleEdit->setText(s.role);
}

QString TFConnection::resultText() const { return m_result->text(); }

void TFConnection::showResult(const QString &text, bool good)
{
    m_result->setStyleSheet(good ? QStringLiteral("color: #006000;") : QStringLiteral("color: #b00000;"));
    m_result->setText(text);
}

void TFConnection::browse()
{
    const QString current = databaseEdit->text().trimmed();
    const QString start = QFileInfo(current).isAbsolute() ? QFileInfo(current).absolutePath() : Paths::documentsDirectory();
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("資料庫檔案"), start,
                                                      QStringLiteral("Firebird 資料庫 (*.fdb *.gdb);;所有檔案 (*)"));
    if (!path.isEmpty())
        databaseEdit->setText(QDir::toNativeSeparators(path));
}

void TFConnection::startTest()
{
    if (m_thread)
        return;
    const ConnectionSetup::Settings s = settings();
    const QString missing = ConnectionSetup::incomplete(s);
    if (!missing.isEmpty()) {
        showResult(missing, false);
        return;
    }
    showResult(QStringLiteral("連線中…"), true);
    testButton->setEnabled(false);
    saveButton->setEnabled(false);
    // The try runs beside the window, which keeps painting; it ends within
    // the connect deadline whatever the server does.
    const ServerWait::Deadlines deadlines = m_dm.PosServer.deadlines();
    auto result = std::make_shared<QString>();
    m_thread = QThread::create([s, deadlines, result] { *result = ConnectionSetup::test(s, deadlines); });
    connect(m_thread, &QThread::finished, this, [this, result] {
        m_thread->deleteLater();
        m_thread = nullptr;
        testButton->setEnabled(true);
        saveButton->setEnabled(true);
        if (result->isEmpty())
            showResult(QStringLiteral("連線成功。"), true);
        else
            showResult(QStringLiteral("連線失敗：%1").arg(*result), false);
        emit tested(*result);
    });
    m_thread->start();
}

void TFConnection::waitForTest()
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
}

void TFConnection::save()
{
    const ConnectionSetup::Settings s = settings();
    QString store;
    try {
        store = ConnectionSetup::saveStore(s, m_dm.PosServer.storePath());
    } catch (const KeluError &e) {
        showResult(QStringLiteral("儲存失敗：%1").arg(e.text()), false);
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString problem;
    try {
        m_dm.switchConnection(s.name, store);
    } catch (const KeluError &e) {
        problem = e.text();
    }
    try {
        // Name, path and user now, so the next start finds them too.
        m_dm.writeLoginIni();
    } catch (const KeluError &e) {
        problem += (problem.isEmpty() ? QString() : QStringLiteral("\n")) + e.text();
    }
    QApplication::restoreOverrideCursor();
    if (!problem.isEmpty()) {
        showResult(QStringLiteral("已儲存，但%1").arg(problem), false);
        return;
    }
    accept();
}

void TFConnection::reject()
{
    waitForTest();
    QDialog::reject();
}
