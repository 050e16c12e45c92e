#pragma once

#include "namedconnection.h"

#include <QString>
#include <QStringList>

// An in-memory key list: one text field and an index defined on it. The
// suite's shared module offers three of them; nothing in this program fills
// or reads them.
struct KeyList
{
    QString fieldName;
    int fieldSize = 0;
    QString indexName;   // defined, not made the active order
    QStringList rows;
};

// The suite's public data module: registers a program window in the
// suite's table SYS_RPTDATA over a connection of its own.
class TDataModPub
{
public:
    // storePath: the connection store that holds "Velmok".
    explicit TDataModPub(const QString &storePath);
    ~TDataModPub(); // runs DataModuleDestroy
    TDataModPub(const TDataModPub &) = delete;
    TDataModPub &operator=(const TDataModPub &) = delete;

    void DataModuleCreate();
    void DataModuleDestroy();
    void SQLConnection1AfterConnect();

    // Makes sure SYS_RPTDATA holds a row for the window. True when it does,
    // now or before; false when anything failed. Never throws, never shows.
    bool RegisterForm(const QString &formName, const QString &formCaption, const QString &classId);

    NamedConnection SQLConnection1;
    // User_Name of the connection, set after every connect.
    QString PubUserName;

    KeyList CDS_MutiFac;
    KeyList CDS_MutiProd;
    KeyList CDS_MutiCust;
};
