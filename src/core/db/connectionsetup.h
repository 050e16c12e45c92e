#pragma once

#include "serverwait.h"

#include <QString>

#include <functional>

class NamedConnection;

// The connection settings as a person enters them (the window's 連線設定):
// read from the store, tried, and saved where the program reads them.
namespace ConnectionSetup {

struct Settings
{
    QString name;     // the connection's name in the store
    QString database; // a file, or host[/port]:path
    QString user;
    QString password;
    QString role;
};

// What the store holds under `name`; empty fields (and the name) when the
// store or the name is not there.
Settings load(const QString &storePath, const QString &name);

// "" when the settings are complete, else what is missing, in words.
QString incomplete(const Settings &settings);

// Connects once with the settings, as the program would, and says how it
// went in words: "" when it connected, else why not.
QString test(const Settings &settings, const ServerWait::Deadlines &deadlines);
// The same, telling `attach` the connection while it is tried (nullptr
// once done), so that another thread can end the wait (cancelWait()).
QString test(const Settings &settings, const ServerWait::Deadlines &deadlines,
             const std::function<void(NamedConnection *)> &attach);

// Writes the section into the store (the file the program reads when it can
// be written, else a copy of it in the user's config folder, owner-only)
// and returns the store's path. Throws KeluError when it cannot be written.
QString saveStore(const Settings &settings, const QString &storePath);

} // namespace ConnectionSetup
