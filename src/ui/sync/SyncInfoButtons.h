#pragma once
// The two (i) buttons of the Synchronisation page: how sync protects the data (with a link to the
// help article when the build names one), and why SSH host keys proposed by the other devices wait
// for the user.

#include "platform/ServiceConfig.h"
#include "ui/brand/InfoMark.h"

#include <QStringList>
#include <QUrl>
#include <optional>

namespace kol {

class SyncInfoButton : public PopoverButton {
    Q_OBJECT
public:
    // The link leads to the help article in the application's first localization (French only
    // today); without an article the popover has no link.
    explicit SyncInfoButton(QWidget* parent = nullptr,
                            std::optional<QUrl> help = ServiceConfig::syncHelpURL({QStringLiteral("fr")}));
    static QString explanation();
    std::optional<QUrl> helpURL() const { return help_; }

private:
    std::optional<QUrl> help_;
};

class SSHProposalInfoButton : public PopoverButton {
    Q_OBJECT
public:
    explicit SSHProposalInfoButton(QWidget* parent = nullptr);
    static QString explanation();
};

} // namespace kol
