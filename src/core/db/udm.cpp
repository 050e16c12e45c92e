/*
 * Sets up and runs the program's data module: options left empty are filled from the install paths
 * or from a given program directory, login.ini configures the PosServer connection and its
 * deadlines, and the connection is opened on creation. Startup failures are kept in m_startupError
 * instead of being thrown. On destruction the login settings are written back to their target
 * file. Scratch tables are rebuilt from their layouts, and the POS_VIEW view is recreated on
 * request.
 */
#include "udm.h"

#include "inifile.h"
#include "keluerror.h"
#include "paths.h"
#include "safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>

namespace {
// An empty programDir means an installed program, whose files are spread over the system's
// settings, hand-off and template directories. Otherwise everything sits under programDir:
// "/opt/pos" becomes "/opt/pos/", with store "/opt/pos/connections.ini" and login.ini read from
// and written to "/opt/pos/login.ini". Options given by the caller are kept as they are.
TDM::Options withDefaults(TDM::Options o)
{
    const bool installed = o.programDir.isEmpty();
    if (installed)
        o.programDir = Paths::settingsDirectory();
    if (!o.programDir.endsWith(QLatin1Char('/')))
        o.programDir += QLatin1Char('/');
    if (o.storePath.isEmpty())
        o.storePath = installed ? Paths::defaultConnectionStore() : o.programDir + QStringLiteral("connections.ini");
    const Paths::SettingsFile login = installed ? Paths::settingsFile(QStringLiteral("login.ini"))
                                                : Paths::SettingsFile{o.programDir + QStringLiteral("login.ini"), {}};
    if (o.loginIni.isEmpty())
        o.loginIni = login.read;
    if (o.loginIniTarget.isEmpty())
        o.loginIniTarget = installed ? login.write : o.loginIni;
    if (o.handOffDir.isEmpty())
        o.handOffDir = installed ? Paths::handOffDirectory() : o.programDir;
    if (o.templateDir.isEmpty())
        o.templateDir = installed ? Paths::templateDirectory() : o.programDir;
    if (o.scratchDir.isEmpty())
        o.scratchDir = Paths::scratchDirectory();
    return o;
}

QString iniValue(const CSimpleIniA &ini, const char *key)
{
    // Keys are read from the "login" section, and a missing key reads as an empty string.
    return QString::fromUtf8(ini.GetValue("login", key, ""));
}
} // namespace

// Tmp_Table is built on *m_scratch, so members are initialised in declaration order and m_scratch
// must be declared before Tmp_Table.
TDM::TDM(Options options)
    : m_options(withDefaults(std::move(options))),
      m_scratch(std::make_unique<ScratchStore>(m_options.scratchDir)),
      PosServer(NamedConnection::uniqueQtName(QStringLiteral("PosServer-"))),
      Tmp_Table(*m_scratch)
{
    // The store path must be set before DataModuleCreate connects.
    PosServer.setStorePath(m_options.storePath);
    DataModuleCreate();
}

TDM::~TDM()
{
    DataModuleDestroy();
}

QString TDM::loginIniPath() const { return m_options.loginIni; }
QString TDM::loginIniTarget() const { return m_options.loginIniTarget; }

// Every line, the last included, ends with CRLF: {"A","B"} gives "A\r\nB\r\n", and an empty list
// gives an empty text.
QString TDM::linesText(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

// A KeluError from any step, the connect included, is recorded and ends the call early, so
// assignDateFormats does not run and the date masks stay unset.
void TDM::DataModuleCreate()
{
    SQL_List.clear();
    PosServer.close();
    try {
        CSimpleIniA ini(true, false, false);
        IniFile::load(ini, loginIniPath());
        PosServer.setConnectionName(iniValue(ini, "Name"));
        PosServer.params().setValue(QStringLiteral("Database"), iniValue(ini, "path"));
        PosServer.params().setValue(QStringLiteral("User_Name"), iniValue(ini, "user_id"));
        PosServer.params().setValue(QStringLiteral("Password"), iniValue(ini, "password"));
        m_dayStoreSetting = iniValue(ini, "day_store");
        // Seconds a statement may take ("timeout"); connects wait at most 15.
        const QString timeout = iniValue(ini, "timeout");
        int seconds = 0;
        // A valid timeout sets both the process-wide defaults and this connection's deadlines.
        // "30" gives a 30 s statement and a 15 s connect (the smaller of 30 and 15), while "5"
        // gives 5 s for both. A blank value is ignored silently; any other invalid value only
        // leaves a note naming the seconds that remain in use.
        if (ServerWait::parseSeconds(timeout, &seconds)) {
            ServerWait::setDefaults(ServerWait::fromSetting(seconds));
            PosServer.setDeadlines(ServerWait::fromSetting(seconds));
        } else if (!timeout.trimmed().isEmpty()) {
            m_settingsNote = QStringLiteral("\"timeout\" in %1 must be whole seconds from 1 to 86400, not \"%2\"; "
                                            "%3 s are used")
                                 .arg(QDir::toNativeSeparators(loginIniPath()), timeout)
                                 .arg(PosServer.deadlines().statementSeconds);
        }
        PosServer.connect();
    } catch (const KeluError &e) {
        m_startupError = e.text();
        m_startupErrorKind = e.kind();
        return;
    }
    assignDateFormats();
}

// Positions are 1-based into "yyyy/mm/dd": year at 1 for 4 characters, month at 6 for 2, day at 9
// for 2.
void TDM::assignDateFormats()
{
    Mask_Date = QStringLiteral("!9999/99/99;1;_");
    Mask_YM = QStringLiteral("!9999/99;1;_");
    Mask_Date3 = QStringLiteral("!999/99/99;1;_");
    Mask_YM3 = QStringLiteral("!999/99;1;_");
    Blank_Date = QStringLiteral("    /  /  ");
    Blank_YM = QStringLiteral("    /  ");
    Year_Pos = 1;
    Year_Len = 4;
    Month_Pos = 6;
    Month_Len = 2;
    Day_Pos = 9;
    Day_Len = 2;
}

// m_destroyed makes a second call do nothing, so an explicit call followed by the destructor
// writes the file only once. A write failure is recorded, and the connection is still closed.
void TDM::DataModuleDestroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    try {
        writeLoginIni();
    } catch (const KeluError &e) {
        m_shutdownError = e.text();
    }
    SQL_List.clear();
    PosServer.close();
}

// If connect throws, the previous startup error stays, but the new name and store path have
// already been set on both PosServer and m_options.
void TDM::switchConnection(const QString &connectionName, const QString &storePath)
{
    PosServer.close();
    PosServer.setConnectionName(connectionName);
    PosServer.setStorePath(storePath);
    m_options.storePath = storePath;
    PosServer.connect();
    m_startupError.clear();
    m_startupErrorKind = KeluError::Kind::Other;
    assignDateFormats();
}

// The file is loaded from the current read path, so other keys such as timeout carry over to the
// target. It is saved to loginIniTarget, and later reads then use that target.
void TDM::writeLoginIni()
{
    const QString path = loginIniTarget();
    {
        CSimpleIniA ini(true, false, false);
        ini.SetSpaces(false);
        // Keys of its own (timeout) go along to wherever it is written.
        IniFile::load(ini, loginIniPath());
        // The password key keeps what it held: the store's password is never
        // copied into this file.
        const QString password = iniValue(ini, "password");
        ini.SetValue("login", "name", PosServer.connectionName().toUtf8().constData());
        ini.SetValue("login", "path", PosServer.params().value(QStringLiteral("Database")).toUtf8().constData());
        ini.SetValue("login", "user_id",
                     PosServer.params().value(QStringLiteral("User_Name")).toUtf8().constData());
        ini.SetValue("login", "password", password.toUtf8().constData());
        std::string out;
        ini.Save(out);
        // On a full disk the old file stays as it was, and the failure is said.
        const QString error = SafeFile::write(path, QByteArray(out.data(), qsizetype(out.size())));
        if (!error.isEmpty())
            throw KeluError(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), error));
    }
    // Read from where it was written from now on.
    m_options.loginIni = path;
}

// The dataset is cleared before the select, so it is left empty if the select throws.
void TDM::openDataset(RowSet &dataset, const QString &sql, const QVariantMap &binds, bool highPrecision)
{
    dataset.clear();
    dataset = PosServer.select(sql, binds, highPrecision);
}

// Rebuilding the Tmp_Kel2 layout also drops the rows held in Tmp_Kel2 and marks it closed. The
// table is closed before the rebuild and reopened afterwards.
void TDM::newScratchTable(const QString &table)
{
    const ScratchLayout &layout = scratchLayout(table);
    if (layout.queryName.compare(QLatin1String("Tmp_Kel2"), Qt::CaseInsensitive) == 0) {
        Tmp_Kel2.clear();
        Tmp_Kel2Open = false;
    }
    Tmp_Table.close();
    Tmp_Table.setTableName(layout.table);
    m_scratch->rebuild(layout);
    Tmp_Table.open();
}

void TDM::NewTable_Tmp_Kelu() { newScratchTable(QStringLiteral("Tmp_Kelu")); }
void TDM::NewTable_Tmp_Kel2() { newScratchTable(QStringLiteral("Tmp_Kel2")); }
void TDM::NewTable_Tmp_Incom() { newScratchTable(QStringLiteral("Tmp_Incom")); }
void TDM::NewTable_Tmp_Count() { newScratchTable(QStringLiteral("Tmp_Count")); }
void TDM::NewTable_Tmp_SUP() { newScratchTable(QStringLiteral("Tmp_SUP")); }
void TDM::NewTable_Tmp_POS() { newScratchTable(QStringLiteral("Tmp_POS")); }
void TDM::NewTable_Tmp_Inv() { newScratchTable(QStringLiteral("Tmp_Inv")); }
void TDM::NewTable_Tmp_YMD() { newScratchTable(QStringLiteral("Tmp_YMD")); }
void TDM::NewTable_Tmp_Type() { newScratchTable(QStringLiteral("Tmp_Type")); }

// lastViewStatement always holds the statement last sent, so after a throw it shows which step
// failed. The view is dropped when it exists and then recreated.
void TDM::NewTable_POS_VIEW(const QString &condition)
{
    const auto text = &TDM::linesText;
    lastViewStatement = {QStringLiteral("SELECT RDB$VIEW_NAME FROM RDB$VIEW_RELATIONS "),
                         QStringLiteral("WHERE RDB$VIEW_NAME = 'POS_VIEW' ")};
    const RowSet found = PosServer.select(text(lastViewStatement));
    // The view counts as existing when row 0 has a non-blank view name.
    if (!found.text(0, QStringLiteral("RDB$VIEW_NAME")).trimmed().isEmpty()) {
        lastViewStatement = {QStringLiteral("DROP VIEW POS_VIEW ")};
        PosServer.exec(text(lastViewStatement));
    }
    // condition is appended as the last line with nothing changed, so an empty condition creates
    // the join with no filter.
    lastViewStatement = {
        QStringLiteral("CREATE VIEW POS_VIEW ("),
        QStringLiteral("MCH_NO,"),
        QStringLiteral("CLASS_NO,"),
        QStringLiteral("Sales_ID,"),
        QStringLiteral("SAL_DATE,"),
        QStringLiteral("SAL_NO,"),
        QStringLiteral("SAL_TIME,"),
        QStringLiteral("CO_NAME,"),
        QStringLiteral("PROD_ID,"),
        QStringLiteral("AMT,"),
        QStringLiteral("SAL_QTY,"),
        QStringLiteral("SAL_CODE,"),
        QStringLiteral("TASTE,"),
        QStringLiteral("PROD_NAME,"),
        QStringLiteral("PD_ITEMID,"),
        QStringLiteral("MID_ITEMID,"),
        QStringLiteral("TOP_ITEMID,"),
        QStringLiteral("UNITNAME,"),
        QStringLiteral("U_PRICE,"),
        QStringLiteral("STD_COST"),
        QStringLiteral(") AS "),
        QStringLiteral("select  Pos_Master.Mch_No,  Pos_Master.Class_No,Pos_Master.Sales_ID,"),
        QStringLiteral("        Pos_Master.SAL_Date,Pos_Master.SAL_NO,Pos_Master.Sal_Time,"),
        QStringLiteral("        POS_SUB.CO_NAME, POS_SUB.PROD_ID,POS_SUB.AMT,POS_SUB.sal_qty,"),
        QStringLiteral("        POS_SUB.Sal_Code,POS_SUB.TASTE,POS_SUB.PROD_NAME,"),
        QStringLiteral("        POS_SUB.PD_ITEMID,POS_SUB.MID_ITEMID,POS_SUB.TOP_ITEMID,"),
        QStringLiteral("        POS_SUB.UNITNAME,POS_SUB.U_PRICE,POS_SUB.STD_COST "),
        QStringLiteral("FROM POS_MASTER INNER JOIN POS_SUB"),
        QStringLiteral("    ON POS_MASTER.SAL_DATE = POS_SUB.SAL_DATE AND POS_MASTER.SAL_NO = POS_SUB.SAL_NO"),
        condition,
    };
    PosServer.exec(text(lastViewStatement));
}
