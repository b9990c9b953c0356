#pragma once
// What the home page needs of the application: the saved sessions, the favourites, the last
// measures, and the actions of its buttons and cards. The application state implements it.

#include "model/Session.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

namespace kol {

class LastMeasureStore;

class HomeHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The sessions of the local store, in store order.
    virtual QList<Session> sessions() const = 0;
    // The sessions of shared team folders: their measures are kept when the page prunes.
    virtual QSet<QUuid> teamSessionIDs() const = 0;
    virtual QStringList favoriteSessionIDs() const = 0;
    virtual void setFavoriteSessionIDs(const QStringList& ids) = 0;
    virtual LastMeasureStore* lastMeasures() const = 0;
    // False while sessions() is not the whole list (the store could not be read, or its backup
    // is being offered): the page then keeps every measure.
    virtual bool sessionsComplete() const { return true; }

    virtual void openLocalTerminal() = 0;
    // A new SSH session at the top level, in the session editor.
    virtual void newSession() = 0;
    virtual void importMobaXterm() = 0;
    virtual void importTermius() = 0;
    virtual void importRDPFiles() = 0;
    // Opens the session in a new tab, marking the stored copy used.
    virtual void open(const Session& session) = 0;
    // The session editor on a copy of the session.
    virtual void edit(const Session& session) = 0;

Q_SIGNALS:
    // Sessions or favourites changed.
    void changed();
};

} // namespace kol
