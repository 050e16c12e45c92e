#pragma once

#include "keluerror.h"
#include "namedconnection.h"
#include "rowset.h"
#include "scratchstore.h"

#include <QString>
#include <QStringList>
#include <memory>

// The data module: server connection, query buffer, date-format settings,
// scratch store and the login.ini settings file.
class TDM
{
public:
    struct Options
    {
        QString programDir;   // where login.ini lies; default: Paths::settingsDirectory()
        QString storePath;    // connection store; default: connections.ini there
                              // (without programDir: Paths::defaultConnectionStore())
        QString loginIni;     // login.ini as read; default: in programDir, or
                              // Paths::loginIniFile() without programDir
        QString loginIniTarget; // where it is written back; default: loginIni,
                                // or Paths::loginIniTarget() without programDir
        QString scratchDir;   // default: Paths::scratchDirectory()
        QString handOffDir;   // print hand-off files; default: programDir, or
                              // Paths::handOffDirectory() without programDir
        QString templateDir;  // holds rtm/; default: programDir, or
                              // Paths::templateDirectory() without programDir
    };

private:
    // Declared first: the table handle below needs the store at construction.
    Options m_options;
    std::unique_ptr<ScratchStore> m_scratch;
    void assignDateFormats();

public:
    explicit TDM(Options options = {});
    ~TDM(); // runs DataModuleDestroy
    TDM(const TDM &) = delete;
    TDM &operator=(const TDM &) = delete;

    // Creation handler, run by the constructor. An error stops its remaining
    // steps; the text is kept in startupError() for the window to show.
    void DataModuleCreate();
    // Destruction handler: writes login.ini back. Errors are kept in
    // shutdownError() (the destructor never throws).
    void DataModuleDestroy();
    // Writes login.ini's name, path and user_id from the connection (the
    // password key keeps what it held). Throws KeluError.
    void writeLoginIni();
    // Connects under another name (and store), as the creation handler
    // would have: throws KeluError and leaves the connection closed when it
    // cannot connect.
    void switchConnection(const QString &connectionName, const QString &storePath);
    const QString &startupError() const { return m_startupError; }
    KeluError::Kind startupErrorKind() const { return m_startupErrorKind; }
    // A setting that was not understood and left at its default.
    const QString &settingsNote() const { return m_settingsNote; }
    const QString &shutdownError() const { return m_shutdownError; }

    QString loginIniPath() const;
    // "day_store" of login.ini as written ("" when unset): the store of
    // closed days the window's analyses read.
    const QString &dayStoreSetting() const { return m_dayStoreSetting; }
    QString loginIniTarget() const;
    const Options &options() const { return m_options; }

    // The query-text buffer; text() joins its lines with CR LF.
    QStringList SQL_List;
    QString sqlText() const { return linesText(SQL_List); }
    // Statement text of lines: each line followed by CR LF.
    static QString linesText(const QStringList &lines);

    NamedConnection PosServer;

    // Client datasets: each holds the rows of its last statement.
    RowSet Pos_Master;
    RowSet EMPLOYEE;
    RowSet CDS_Name;
    // Replaces the dataset's rows with the result of the statement.
    void openDataset(RowSet &dataset, const QString &sql, const QVariantMap &binds = {},
                     bool highPrecision = false);

    // Date-format settings, assigned after a successful connect.
    QString Mask_Date, Mask_YM, Mask_Date3, Mask_YM3, Blank_Date, Blank_YM;
    int Year_Pos = 0, Year_Len = 0, Month_Pos = 0, Month_Len = 0, Day_Pos = 0, Day_Len = 0;

    // Scratch store and the table handle shared by the builders.
    ScratchStore &scratch() { return *m_scratch; }
    TmpTable Tmp_Table;
    // The module's query of Tmp_Kel2 (the chart's data): rows of its last open.
    RowSet Tmp_Kel2;
    bool Tmp_Kel2Open = false;

    // Builders: each rebuilds its table empty and leaves Tmp_Table open on it.
    void NewTable_Tmp_Kelu();
    void NewTable_Tmp_Kel2();
    void NewTable_Tmp_Incom();
    void NewTable_Tmp_Count();
    void NewTable_Tmp_SUP();
    void NewTable_Tmp_POS();
    void NewTable_Tmp_Inv();
    void NewTable_Tmp_YMD();
    void NewTable_Tmp_Type();
    void newScratchTable(const QString &table);

    // (Re)creates the server view POS_VIEW; the argument is its last line.
    void NewTable_POS_VIEW(const QString &condition);
    // Lines of the last statement NewTable_POS_VIEW ran.
    QStringList lastViewStatement;

private:
    QString m_startupError;
    KeluError::Kind m_startupErrorKind = KeluError::Kind::Other;
    QString m_settingsNote;
    QString m_dayStoreSetting;
    QString m_shutdownError;
    bool m_destroyed = false;
};
