#pragma once
// The Synchronisation page of the settings window. It owns no sync logic: it draws the sync
// controller's published state and calls its operations, and every longer dialogue runs in a sheet.
// While sync is off it shows the introduction (two ways to switch it on); while the configuration
// is on, the sections of an active sync: status and what the last pass held back, the devices of the
// box, the SSH host keys other devices propose, the kinds of data synchronised, and the key.
//
// The page is drawn again whenever the controller publishes a change (on the next turn of the
// event loop, so a button may change the state that removes it); focus and scroll position survive.

#include "sync/SyncConfig.h"
#include "sync/SyncKnownHosts.h"
#include "sync/SyncReport.h"
#include "ui/sync/SyncSheetServices.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace kol {

class CredentialAccess;
class SyncApprovalSheet;
class SyncController;

class SyncSettingsView : public QWidget {
    Q_OBJECT
public:
    enum class SetupMode { create, join };

    // `sync` and `access` outlive the page (the application's controller and owner check).
    SyncSettingsView(SyncController& sync, CredentialAccess& access, QWidget* parent = nullptr);
    ~SyncSettingsView() override;

    // Which face shows: the introduction while the configuration is off.
    bool showsIntroduction() const { return introduction_; }
    // The sheet or confirmation last opened over the page while it is open.
    QDialog* sheet() const { return sheet_; }
    const std::optional<QString>& revealError() const { return revealError_; }

    // What the page's controls do; also reached from outside (the failure note elsewhere, tests).
    void openSetup(SetupMode mode);
    void openEnterKey();
    void openChangeKey();
    void openApprovals();
    // "Afficher la clé…": only after the owner's password; a refusal shows nothing.
    void reveal();
    void confirmRemoval(const SyncDeviceSummary& device);
    void confirmStop();

    // A switch bound to one flag of the synchronised kinds: reads the configuration, writes it
    // through the controller (stored, given to the engine, a pass half a second later).
    struct Binding {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };
    Binding binding(bool SyncCategories::*flag);

    // Draws the page again from the controller's state now (normally done on the next turn).
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    QWidget* sharedHeader(QWidget* parent);
    QWidget* section(QVBoxLayout* column, QWidget* header, const QString& name);
    void buildIntroduction(QVBoxLayout* column);
    void buildSyncSection(QVBoxLayout* column);
    void buildDevices(QVBoxLayout* column);
    void buildProposals(QVBoxLayout* column);
    void buildKinds(QVBoxLayout* column);
    void buildKey(QVBoxLayout* column);
    QWidget* statusRow(QWidget* parent);
    void remove(const SyncDeviceSummary& device);
    void acceptProposal(const SyncKnownHosts::Entry& entry);
    void ignoreProposal(const SyncKnownHosts::Entry& entry);
    void present(QDialog* dialog);

    SyncController& sync_;
    CredentialAccess& access_;
    SyncSheetServices services_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QPointer<QDialog> sheet_;
    QPointer<SyncApprovalSheet> approvals_;
    std::optional<QString> revealError_;
    bool introduction_ = true;
    bool rebuildPending_ = false;
};

} // namespace kol
