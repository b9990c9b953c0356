#pragma once
// The sheet in which the user sets the permission bits of selected remote entries: a grid of
// check boxes, the octal field kept in step with it, presets, the special bits, how far a change
// reaches into folders, and the warnings of risky modes. It only hands one mode and one scope to
// its caller.

#include "files/SFTPWire.h"
#include "model/PermissionBits.h"

#include <QDialog>
#include <QUuid>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace kol {

struct PermissionRequest {
    QUuid id = QUuid::createUuid();
    std::vector<SFTPEntry> items;
};

// The octal field and the bits, each following the other.
struct PermissionEditing {
    PermissionBits bits;
    QString octalText;

    // The first item's mode (0644 when it has none).
    static PermissionEditing initial(const std::vector<SFTPEntry>& items);
    // Typed text takes effect when it reads as a mode; otherwise the bits stay as they were.
    void typeOctal(const QString& text);
    // The field is rewritten unless it already reads as that mode.
    void setMode(quint32 mode);
};

class PermissionsSheet : public QDialog {
    Q_OBJECT
public:
    using Apply = std::function<void(quint32 mode, PermissionScope scope)>;

    PermissionsSheet(const PermissionRequest& request, Apply apply, QWidget* parent = nullptr);

    static bool hasDirectory(const std::vector<SFTPEntry>& items);
    static bool allDirectories(const std::vector<SFTPEntry>& items);
    static QString title(const std::vector<SFTPEntry>& items);

    const PermissionEditing& editing() const { return editing_; }
    QCheckBox* box(PermissionBits::Role role, PermissionBits::Permission permission) const;
    QLineEdit* octalField() const { return octal_; }

private:
    void refresh();
    void applyAndClose();

    PermissionRequest request_;
    Apply apply_;
    PermissionEditing editing_;
    bool showing_ = false;
    QCheckBox* boxes_[3][3] = {};
    QCheckBox* special_[3] = {};
    QLineEdit* octal_ = nullptr;
    QLabel* symbolic_ = nullptr;
    QComboBox* scope_ = nullptr;
    QLabel* scopeNote_ = nullptr;
    QWidget* warning_ = nullptr;
    QLabel* warningText_ = nullptr;
};

} // namespace kol
