#pragma once
// A tab's embedded remote desktop as the application state sees it: the session's controller,
// owned for the life of the tab and handed to the desktop views.

#include "app/TabParts.h"

#include <memory>

namespace kol {

class RDPController;

class RemoteDesktop final : public TabRemoteDesktop {
    Q_OBJECT
public:
    explicit RemoteDesktop(std::unique_ptr<RDPController> controller, QObject* parent = nullptr);
    ~RemoteDesktop() override;

    RDPController& controller() { return *controller_; }
    void disconnect() override;

private:
    std::unique_ptr<RDPController> controller_;
};

} // namespace kol
