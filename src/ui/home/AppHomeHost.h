#pragma once
// The home page over the application state and its stores. The last measures and the sessions of
// shared team folders come from their owners through the members the main window sets.

#include "ui/home/HomeHost.h"

#include <functional>

namespace kol {

class AppState;

class AppHomeHost : public HomeHost {
    Q_OBJECT
public:
    AppHomeHost(AppState& state, LastMeasureStore* measures, QObject* parent = nullptr);

    std::function<QSet<QUuid>()> teamSessions; // ids of every session in the shared folders

    QList<Session> sessions() const override;
    QSet<QUuid> teamSessionIDs() const override;
    bool sessionsComplete() const override;
    QStringList favoriteSessionIDs() const override;
    void setFavoriteSessionIDs(const QStringList& ids) override;
    LastMeasureStore* lastMeasures() const override { return measures_; }
    void openLocalTerminal() override;
    void newSession() override;
    void importMobaXterm() override;
    void importTermius() override;
    void importRDPFiles() override;
    void open(const Session& session) override;
    void edit(const Session& session) override;

private:
    AppState& state_;
    LastMeasureStore* measures_;
};

} // namespace kol
