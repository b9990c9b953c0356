#pragma once
// The sheet that creates or changes one tunnel: its kind, where it listens and leads, the SSH
// server and how it authenticates there (key or agent, or a password kept in a credential, which
// the sheet can create). Nothing is written before "Enregistrer".

#include "tunnels/TunnelEditorState.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace kol {

class TunnelCredentials;
class TunnelManager;

class TunnelEditor : public QDialog {
    Q_OBJECT
public:
    TunnelEditor(TunnelManager& manager, TunnelCredentials& credentials, const Tunnel& tunnel, bool isNew,
                 QWidget* parent = nullptr);
    ~TunnelEditor() override;

    const TunnelEditorState& state() const { return state_; }
    void save();

private:
    void refresh();
    void fillCredentials();
    QSpinBox* portField(qint64 value);

    TunnelManager& manager_;
    TunnelCredentials& credentials_;
    TunnelEditorState state_;
    bool refreshing_ = false;
    QButtonGroup* kinds_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLineEdit* name_ = nullptr;
    QGroupBox* listenGroup_ = nullptr;
    QWidget* listenHostRow_ = nullptr;
    QLineEdit* listenHost_ = nullptr;
    QSpinBox* listenPort_ = nullptr;
    QGroupBox* destinationGroup_ = nullptr;
    QLineEdit* destinationHost_ = nullptr;
    QSpinBox* destinationPort_ = nullptr;
    QLineEdit* sshHost_ = nullptr;
    QSpinBox* sshPort_ = nullptr;
    QLineEdit* sshUser_ = nullptr;
    QComboBox* authentication_ = nullptr;
    QWidget* credentialRow_ = nullptr;
    QComboBox* credential_ = nullptr;
    QWidget* passwordRow_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* portNote_ = nullptr;
    QWidget* keyRow_ = nullptr;
    QLineEdit* key_ = nullptr;
    QPushButton* save_ = nullptr;
};

} // namespace kol
