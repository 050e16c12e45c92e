/*
 * Builds the 連線設定 dialog: a form loaded from the connection store, a result line with engine
 * details behind a button, and buttons to test, save and cancel. Test and save both go through
 * tryConnect, which runs ConnectionSetup::test on a QThread and hands its failure text, or a
 * cancel, to a callback on the window thread. While m_thread and m_control are set a try is
 * running: test and save then do nothing, and reject only asks the try to stop. Save writes the
 * store first; it switches TDM's connection and writes login.ini only after its try has connected.
 */
#include "uconnectiondialog.h"

#include "monthsearch.h"
#include "namedconnection.h"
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

namespace {
const QString NeutralIntro = QStringLiteral("收銀資料所在的資料庫：");
const QString FailedAdvice = QStringLiteral("請檢查資料庫位置、使用者與密碼，並確認資料庫主機已開機、網路正常，再按「測試連線」。");
const QString FailedText = QStringLiteral("連線失敗：") + FailedAdvice;
} // namespace

TFConnection::TFConnection(TDM &dm, const QString &reason, QWidget *parent) : QDialog(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("FConnection"));
    setWindowTitle(QStringLiteral("連線設定"));
    setFont(Style::mingFont(15));
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    m_intro = new QLabel(this);
    m_intro->setObjectName(QStringLiteral("ConnectionIntro"));
    m_intro->setWordWrap(true);
    // With a reason (the start-up's connect error) the intro asks for a test, then a save; the
    // error text itself goes to the details below.
    m_intro->setText(reason.isEmpty()
                         ? NeutralIntro
                         : QStringLiteral("無法連線到資料庫：請確認下列設定，按「測試連線」試過後再按「儲存」。"));
    layout->addWidget(m_intro);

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
    // Kept at least three lines high, even when empty.
    m_result->setMinimumHeight(m_result->fontMetrics().height() * 3);
    m_result->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_result);
    // The engine's words, for whoever mends the link: behind 顯示詳情, as
    // in the error boxes, small and grey.
    detailButton = new QPushButton(QStringLiteral("顯示詳情"), this);
    detailButton->setObjectName(QStringLiteral("ConnectionDetailButton"));
    detailButton->setCheckable(true);
    detailButton->setAutoDefault(false);
    detailButton->setFlat(true);
    layout->addWidget(detailButton, 0, Qt::AlignLeft);
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("ConnectionDetail"));
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->setStyleSheet(QStringLiteral("color: #606060;"));
    m_detail->setFont(Style::mingFont(12));
    layout->addWidget(m_detail);

    // Plain buttons: a save that fails must not close the dialog.
    auto *buttons = new QHBoxLayout;
    testButton = new QPushButton(QStringLiteral("測試連線"), this);
    saveButton = new QPushButton(QStringLiteral("儲存"), this);
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    // Only save is default: Enter in a field saves. Test and cancel have autoDefault off, so focus
    // on them does not take the default over.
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
    connect(detailButton, &QPushButton::toggled, this, [this](bool on) {
        m_detail->setVisible(on);
        detailButton->setText(on ? QStringLiteral("隱藏詳情") : QStringLiteral("顯示詳情"));
    });

    // An empty connection name loads the store under Velmok. An empty user becomes SYSDBA,
    // Firebird's administrator.
    const QString name = dm.PosServer.connectionName().isEmpty() ? QStringLiteral("Velmok")
                                                                 : dm.PosServer.connectionName();
    ConnectionSetup::Settings s = ConnectionSetup::load(dm.PosServer.storePath(), name);
    if (s.user.isEmpty())
        s.user = QStringLiteral("SYSDBA");
    setSettings(s);
    (s.database.isEmpty() ? databaseEdit : passwordEdit)->setFocus();
    // After a start that could not connect: what to do first, in Chinese.
    if (reason.isEmpty())
        showResult(QString(), true);
    else
        showResult(QStringLiteral("程式啟動時無法連線到資料庫。") + FailedAdvice, false, reason);
}

TFConnection::~TFConnection() { waitForTest(); }

ConnectionSetup::Settings TFConnection::settings() const
{
    // Every field is trimmed except the password, so spaces in it are kept.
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

QString TFConnection::detailText() const { return m_detail->text(); }

bool TFConnection::detailShown() const { return m_detail->isVisibleTo(this); }

void TFConnection::showResult(const QString &text, bool good, const QString &details)
{
    // Green for success and for the busy text, red otherwise. Each call folds the details away and
    // hides 顯示詳情 when there are none.
    m_result->setStyleSheet(good ? QStringLiteral("color: #006000;") : QStringLiteral("color: #b00000;"));
    m_result->setText(text);
    m_detail->setText(details);
    detailButton->setChecked(false);
    m_detail->setVisible(false);
    detailButton->setVisible(!details.isEmpty());
}

void TFConnection::browse()
{
    const QString current = databaseEdit->text().trimmed();
    // The browser opens in the folder of an absolute path already entered, otherwise in the
    // documents folder.
    const QString start = QFileInfo(current).isAbsolute() ? QFileInfo(current).absolutePath() : Paths::documentsDirectory();
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("資料庫檔案"), start,
                                                      QStringLiteral("Firebird 資料庫 (*.fdb *.gdb);;所有檔案 (*)"));
    if (!path.isEmpty())
        databaseEdit->setText(QDir::toNativeSeparators(path));
}

void TFConnection::startTest()
{
    // A click while a try runs is ignored.
    if (m_thread)
        return;
    const ConnectionSetup::Settings s = settings();
    // incomplete() names what is missing; that text is shown in red and nothing is tried.
    const QString missing = ConnectionSetup::incomplete(s);
    if (!missing.isEmpty()) {
        showResult(missing, false);
        return;
    }
    tryConnect(s, QStringLiteral("連線中…（按 Esc 取消）"), [this](const QString &failure, bool cancelled) {
        if (cancelled) {
            showResult(QStringLiteral("已取消測試連線。"), false);
        } else if (failure.isEmpty()) {
            // The reason it opened with is mended: no error stays.
            m_intro->setText(NeutralIntro);
            showResult(QStringLiteral("連線成功。"), true);
        } else {
            showResult(FailedText, false, failure);
        }
    });
}

void TFConnection::tryConnect(const ConnectionSetup::Settings &s, const QString &busyText,
                              const std::function<void(const QString &, bool)> &then)
{
    // The buttons stay enabled (a second click waits for this try): a
    // disabled button would pass its focus on, and the keys after it with.
    showResult(busyText, true);
    // The try runs beside the window, which keeps painting; it ends within
    // the connect deadline whatever the server does, or about a second
    // after Esc.
    const ServerWait::Deadlines deadlines = m_dm.PosServer.deadlines();
    // result and control are shared by the thread, the finished handler and m_control, so each
    // stays alive until the last of these lets go.
    auto result = std::make_shared<QString>();
    auto control = std::make_shared<MonthSearch::Control>();
    m_control = control;
    // The thread works on copies of the settings and deadlines. The test's callback gives control
    // the connection it opens, which is how requestCancel reaches a running try.
    m_thread = QThread::create([s, deadlines, result, control] {
        *result = ConnectionSetup::test(s, deadlines, [&control](NamedConnection *c) { control->setConnection(c); });
    });
    // This cursor is restored once: by the finished handler, or by waitForTest when the dialog is
    // destroyed first.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // finished is emitted on the worker and queued to the dialog, so m_thread is cleared and
    // then() runs on the window thread. deleteLater is used because the QThread is still emitting.
    connect(m_thread, &QThread::finished, this, [this, result, control, then] {
        QApplication::restoreOverrideCursor();
        m_thread->deleteLater();
        m_thread = nullptr;
        m_control.reset();
        // Cancel is read from this try's own control, since m_control has just been reset.
        const bool cancelled = control->cancelRequested();
        then(*result, cancelled);
        // tested gets "" on success, "cancelled", or the failure text; a cancel wins over any
        // failure text.
        emit tested(cancelled ? QStringLiteral("cancelled") : *result);
    });
    m_thread->start();
}

void TFConnection::waitForTest()
{
    // A running try is cancelled and waited for, then deleted here. Once the dialog is gone, the
    // finished handler tied to it no longer runs.
    if (m_thread) {
        if (m_control)
            m_control->requestCancel();
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
        QApplication::restoreOverrideCursor();
    }
}

void TFConnection::save()
{
    // A save while a try runs is ignored, as a second test is.
    if (m_thread)
        return;
    const ConnectionSetup::Settings s = settings();
    QString store;
    // The store is written before any try, so the settings are kept even when the connection then
    // fails. A failed write stops here, with the dialog still open.
    try {
        store = ConnectionSetup::saveStore(s, m_dm.PosServer.storePath());
    } catch (const KeluError &e) {
        showResult(QStringLiteral("無法儲存設定：請確認設定檔所在的資料夾可以寫入。"), false, e.text());
        return;
    }
    // The program connects only to what has just answered: the wait on a
    // server that does not answer is the try's, which Esc ends.
    tryConnect(s, QStringLiteral("已儲存設定，連線中…（按 Esc 取消）"), [this, s, store](const QString &failure, bool cancelled) {
        if (cancelled) {
            showResult(QStringLiteral("已儲存設定，但已取消連線：按「儲存」再試，或按「取消」離開。"), false);
            return;
        }
        if (!failure.isEmpty()) {
            showResult(QStringLiteral("已儲存設定，但無法連線：") + FailedAdvice, false, failure);
            return;
        }
        // The program switches only after the try has connected. A KeluError from the switch keeps
        // the dialog open, under the same lead as a failed try.
        QString problem;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            m_dm.switchConnection(s.name, store);
        } catch (const KeluError &e) {
            problem = e.text();
        }
        QString lead = QStringLiteral("已儲存設定，但無法連線：") + FailedAdvice;
        if (problem.isEmpty()) {
            try {
                // Name, path and user now, so the next start finds them too.
                m_dm.writeLoginIni();
            } catch (const KeluError &e) {
                problem = e.text();
                // login.ini failing after a good switch gets a lead of its own: the program is
                // connected now, and only the next start is affected.
                lead = QStringLiteral("已連線，但無法寫入 login.ini：下次啟動請再設定一次，或請系統管理員開放該資料夾的寫入權限。");
            }
        }
        // The cursor is restored before any result is shown or the dialog accepts, on every path.
        QApplication::restoreOverrideCursor();
        if (!problem.isEmpty()) {
            showResult(lead, false, problem);
            return;
        }
        // Accepted only when both the switch and login.ini have succeeded.
        accept();
    });
}

void TFConnection::reject()
{
    // Esc during a try ends the try, not the dialog.
    if (m_thread) {
        // requestCancel only asks. The dialog stays open, and the finished handler then reports
        // 已取消.
        if (m_control)
            m_control->requestCancel();
        return;
    }
    QDialog::reject();
}
