#pragma once
// The editor page of the settings: how the remote browser opens files (the default choice and the
// associations by file type) and every editor option, grouped as appearance with a live preview,
// editing and saving. It owns no data: each control reads the application settings and writes a
// change back at once.

#include "model/EditorOptions.h"
#include "model/FileOpenPolicy.h"

#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

namespace kol {

class AppSettings;
class Stepper;

class EditorSettingsView : public QWidget {
    Q_OBJECT
public:
    // How the page asks: a line of text (trimmed answer, none when cancelled or empty), and the
    // application picker. Defaults: the plain text dialog and FileOpenPrompt's picker.
    struct Asks {
        std::function<std::optional<QString>(const QString& title, const QString& message, const QString& defaultValue)> text;
        std::function<std::optional<QString>()> chooseApplication;
    };

    EditorSettingsView(AppSettings& settings, Asks asks = {}, QWidget* parent = nullptr);

    // --- The page's rules ------------------------------------------------------------------------------
    // A rule key without its "ext:" or "name:".
    static QString bareKey(const QString& key);
    // The rules in the order of their bare keys (canonically composed, code point order; equal bare
    // keys keep the map's order).
    static QList<std::pair<QString, FileOpenChoice>> sortedRules(const QMap<QString, FileOpenChoice>& rules);
    // ".conf" for "ext:conf", "makefile" for "name:makefile", any other key as it is.
    static QString typeLabel(const QString& key);
    // The key an answer to "Nouvelle association" stores: dots and blanks off both ends, lower
    // case, after "ext:"; none when nothing is left.
    static std::optional<QString> associationKey(const QString& answer);
    // The policy with the new association, or none when the answer gives no key or its key has a
    // rule already. The new rule takes the usable default, else the built-in editor.
    static std::optional<FileOpenPolicy> withAssociation(const FileOpenPolicy& policy, const QString& answer);
    // "Taille : 13 pt": the whole-number part of any stored size.
    static QString sizeCaption(double size);
    static QString openerCaption(bool hasChosen);
    static QString shortcutsCaption();
    // Six lines of a web server configuration, coloured as such in the preview.
    static const QString& previewSample();

    // --- Actions of the controls (also driven by tests) --------------------------------------------
    void setDefaultKind(FileOpenChoice::Kind kind);
    void chooseDefaultApplication();
    void addAssociation();
    void setRule(const QString& key, const std::optional<FileOpenChoice>& choice); // none removes it

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void refreshAssociations();
    void refreshPreview();
    void edit(const std::function<void(EditorOptions&)>& change);
    void writePolicy(const FileOpenPolicy& policy);

    AppSettings& settings_;
    Asks asks_;
    bool refreshing_ = false;
    QComboBox* opener_ = nullptr;
    QPushButton* changeApp_ = nullptr;
    QLabel* openerCaption_ = nullptr;
    QVBoxLayout* associations_ = nullptr;
    QWidget* associationRows_ = nullptr;
    QTextEdit* preview_ = nullptr;
    QComboBox* theme_ = nullptr;
    QComboBox* font_ = nullptr;
    Stepper* size_ = nullptr;
    QComboBox* tabWidth_ = nullptr;
    QCheckBox *lineNumbers_ = nullptr, *currentLine_ = nullptr, *syntax_ = nullptr, *insertSpaces_ = nullptr,
              *autoIndent_ = nullptr, *wordWrap_ = nullptr, *trim_ = nullptr, *finalNewline_ = nullptr;
};

} // namespace kol
