#pragma once
// The right-hand side of the key manager: the pane of a key file, the pane of a key only the agent
// holds, the menu of servers a key can be installed on, and the row of buttons that becomes a
// column when it does not fit. The panes show and copy public material only; every action that
// changes something is a callback of the window.

#include "credentials/SSHKeyStore.h"
#include "model/Session.h"

#include <QToolButton>
#include <QWidget>
#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;

namespace kol {

class Pasteboard;

// Buttons in one row, or in one column when the row does not fit the width.
class FlowButtons : public QWidget {
    Q_OBJECT
public:
    explicit FlowButtons(QWidget* parent = nullptr);
    void add(QWidget* button);
    bool isRow() const;
    // Never wider than the widest button: the row gives way to a column instead.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int width);
    int rowWidth() const;
    int modeHeight(bool row) const;
    int spacing() const;
    QList<QWidget*> shown() const;
    QList<QWidget*> buttons_;
    bool row_ = true;
};

// "Installer sur un serveur": one entry per saved SSH session with a host.
class DeployMenu : public QToolButton {
    Q_OBJECT
public:
    DeployMenu(std::function<QList<Session>()> sessions, std::function<void(const Session&)> action,
               QWidget* parent = nullptr);
    // The entries as the menu shows them now (filled each time it opens).
    void fill();

private:
    std::function<QList<Session>()> sessions_;
    std::function<void(const Session&)> action_;
};

struct LocalKeyActions {
    std::function<void(const QString& publicKeyPath, const Session&)> deploy;
    std::function<void()> addToAgent;
    std::function<void()> replace;
    std::function<void()> trash;
    std::function<void(const QString& path)> reveal; // show in the file manager
};

class LocalKeyDetail : public QWidget {
    Q_OBJECT
public:
    LocalKeyDetail(const SSHKeyInfo& key, const SSHKeyStore& store, int usedBy, std::function<QList<Session>()> sessions,
                   LocalKeyActions actions, Pasteboard& pasteboard, QWidget* parent = nullptr);

    const SSHKeyInfo& key() const { return key_; }
    std::optional<QString> publicText() const { return publicText_; }
    QString copied() const { return copied_; }
    void copy(const std::optional<QString>& text, const QString& label);

Q_SIGNALS:
    void publicTextLoaded();

private:
    void showPublicText();

    SSHKeyInfo key_;
    Pasteboard& pasteboard_;
    std::optional<QString> publicText_;
    QString copied_;
    QWidget* publicBox_ = nullptr;
    QLabel* copiedLabel_ = nullptr;
    QPushButton* copyPublic_ = nullptr;
};

class AgentKeyDetail : public QWidget {
    Q_OBJECT
public:
    AgentKeyDetail(const AgentKey& key, std::function<QList<Session>()> sessions, std::function<void(const Session&)> deploy,
                   Pasteboard& pasteboard, QWidget* parent = nullptr);
    const AgentKey& key() const { return key_; }
    bool copied() const { return copied_; }

private:
    AgentKey key_;
    bool copied_ = false;
};

} // namespace kol
