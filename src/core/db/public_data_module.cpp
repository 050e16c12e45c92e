/*
 * TDataModPub owns one NamedConnection under a process-unique Qt name, bound to the stored set
 * "Velmok" of the given store. After each connect it keeps the user name from the loaded
 * parameters, and RegisterForm adds a form to SYS_RPTDATA once.
 */
#include "public_data_module.h"

#include "rowset.h"

#include <QCoreApplication>
#include <QFileInfo>

TDataModPub::TDataModPub(const QString &storePath)
    : SQLConnection1(NamedConnection::uniqueQtName(QStringLiteral("DataModPub-")))
{
    SQLConnection1.setConnectionName(QStringLiteral("Velmok"));
    SQLConnection1.setStorePath(storePath);
    // Set before any connect, so even the first connection fills PubUserName.
    SQLConnection1.afterConnect = [this] { SQLConnection1AfterConnect(); };
    DataModuleCreate();
}

TDataModPub::~TDataModPub() { DataModuleDestroy(); }

void TDataModPub::DataModuleCreate()
{
    // Each key list starts empty, with a 20-wide key field indexed by ID_Index.
    const auto make = [](KeyList &list, const char *field) {
        list.fieldName = QLatin1String(field);
        list.fieldSize = 20;
        list.indexName = QStringLiteral("ID_Index");
        list.rows.clear();
    };
    make(CDS_MutiFac, "PROVIDER_ID");
    make(CDS_MutiProd, "PROD_ID");
    make(CDS_MutiCust, "CUST_ID");
}

void TDataModPub::DataModuleDestroy() { SQLConnection1.close(); }

void TDataModPub::SQLConnection1AfterConnect()
{
    // Read after connect() has reloaded the stored set, so this is the stored user name.
    PubUserName = SQLConnection1.params().value(QStringLiteral("user_name"));
}

bool TDataModPub::RegisterForm(const QString &formName, const QString &formCaption, const QString &classId)
{
    // Registration must never stop the caller: every failure, whatever its
    // kind, ends here as false.
    try {
        const RowSet found = SQLConnection1.select(QStringLiteral("select * from SYS_RPTDATA where FORM_NAME = :FORM_NAME"),
                                                   {{QStringLiteral("FORM_NAME"), formName}});
        // A Form_name in the first row means the form is already registered and nothing is
        // inserted.
        if (!found.text(0, QStringLiteral("Form_name")).isEmpty())
            return true;

        // DLL_NAME gets the running program's file name, without its folder.
        const QString exeName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const QStringList insert = {QStringLiteral("insert into SYS_RPTDATA(FORM_NAME,FORM_CAPTION,DLL_NAME,CLASS_ID) "),
                                    QStringLiteral(" values(:FORM_NAME,:FORM_CAPTION,:DLL_NAME,:CLASS_ID)")};
        SQLConnection1.exec(insert.join(QLatin1Char('\n')),
                            {{QStringLiteral("FORM_NAME"), formName},
                             {QStringLiteral("FORM_CAPTION"), formCaption},
                             {QStringLiteral("DLL_NAME"), exeName},
                             {QStringLiteral("CLASS_ID"), classId}});
        return true;
    } catch (...) {
        return false;
    }
}
