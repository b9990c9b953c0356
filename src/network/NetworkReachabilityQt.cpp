/*
 * Reports through QNetworkInformation whether the system is offline and when it is online again;
 * load has to come first, since without a backend knownOffline gives false and whenOnline connects
 * nothing.
 */
#include "network/NetworkParts.h"

#include <QNetworkInformation>

namespace kol {

namespace {

class QtNetworkReachability final : public NetworkReachability::Source {
public:
    void load() const override
    {
        // A plugin, and a system bus connection for most backends.
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    }

    bool knownOffline() const override
    {
        const QNetworkInformation* information = QNetworkInformation::instance();
        // Only Disconnected counts as offline; an unknown, local or site-wide reach gives false.
        return information && information->reachability() == QNetworkInformation::Reachability::Disconnected;
    }

    void whenOnline(QObject* context, std::function<void()> back) const override
    {
        if (const QNetworkInformation* information = QNetworkInformation::instance())
            QObject::connect(information, &QNetworkInformation::reachabilityChanged, context,
                             [back = std::move(back)](QNetworkInformation::Reachability reachability) {
                                 // Called at each change to Online, not just the first, until the
                                 // context is destroyed.
                                 if (reachability == QNetworkInformation::Reachability::Online)
                                     back();
                             });
    }
};

} // namespace

const NetworkReachability::Source& NetworkParts::reachability()
{
    static const QtNetworkReachability source;
    return source;
}

} // namespace kol
