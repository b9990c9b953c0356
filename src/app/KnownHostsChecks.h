#pragma once
// The known-hosts work of the application state done for real: ssh and ssh-keygen run on the
// thread pool, the answer comes back on the receiver's thread.

#include "app/AppServices.h"

namespace kol {

class KnownHostsChecks : public HostKeyChecks {
public:
    // `directory`: the only folder whose known_hosts files are ever edited (~/.ssh by default).
    explicit KnownHostsChecks(QString directory = {});

    void inspect(const Session& session, QObject* receiver,
                 std::function<void(std::optional<HostKeyChange>)> done) override;
    void remove(const QString& entry, const QStringList& files, QObject* receiver,
                std::function<void(int removed, std::optional<QString> error)> done) override;

private:
    QString directory_;
};

} // namespace kol
