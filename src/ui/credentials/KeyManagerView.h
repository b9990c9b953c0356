#pragma once
// The SSH key manager: the key files of the key folder and the keys of the agent, each file with
// its verdict, passphrase mark and agent mark; the detail pane of the selected entry; generation,
// deployment, loading into the agent and the move to the Trash. Actions that run a command close
// the window and hand the command to a terminal tab.

#include "credentials/SSHKeyStore.h"

#include <QDialog>
#include <QPointer>
#include <optional>

class QLabel;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace kol {

class GenerateKeySheet;
class KeyManagerHost;
class Pasteboard;
struct Session;

class KeyManagerView : public QDialog {
    Q_OBJECT
public:
    struct Selection {
        enum class Kind { local, agent };
        Kind kind = Kind::local;
        QString value; // a key file's path, or an agent key's fingerprint
        bool operator==(const Selection&) const = default;
    };

    KeyManagerView(SSHKeyStore& store, KeyManagerHost& host, Pasteboard& pasteboard, QWidget* parent = nullptr);

    std::optional<Selection> selection() const { return selection_; }
    void select(const std::optional<Selection>& selection);
    QWidget* pane() const { return pane_; }
    GenerateKeySheet* generator() const { return generator_; }

    void refresh();
    void showGenerator();
    void askTrash(const SSHKeyInfo& key);
    void moveToTrash(const SSHKeyInfo& key);
    void addToAgent(const SSHKeyInfo& key);
    void deploy(const QString& publicKeyPath, const Session& session);
    void deployAgentKey(const AgentKey& key, const Session& session);
    void generatorFinished(const std::optional<QString>& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildList();
    void rebuildPane();
    void updateHeader();
    QWidget* makeRow(const SSHKeyInfo& key);
    QWidget* makeRow(const AgentKey& key);
    QWidget* placeholder();

    SSHKeyStore& store_;
    KeyManagerHost& host_;
    Pasteboard& pasteboard_;
    std::optional<Selection> selection_;
    std::optional<Selection> paneFor_;
    QPointer<GenerateKeySheet> generator_;
    bool rebuilding_ = false;

    QLabel* audit_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QVBoxLayout* paneHolder_ = nullptr;
    QWidget* pane_ = nullptr;
    QLabel* error_ = nullptr;
};

} // namespace kol
