#pragma once
// The two (i) buttons of the Synchronisation page: how sync protects the data (with a link to the
// help article when the build names one), and why SSH host keys proposed by the other devices wait
// for the user.

#include "ui/brand/InfoMark.h"

#include <QStringList>
#include <QUrl>
#include <optional>

namespace kol {

class SyncInfoButton : public PopoverButton {
    Q_OBJECT
public:
    // `localizations`: the application's preferred ones, first first (French only today).
    explicit SyncInfoButton(QWidget* parent = nullptr, const QStringList& localizations = {QStringLiteral("fr")});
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
