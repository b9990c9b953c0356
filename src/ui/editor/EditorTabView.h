#pragma once
// The content of an editor tab: a toolbar, the area that follows the document's load state (a
// progress message, a failure page, or the editor hosted from the document), an optional message
// banner and a status bar. The view keeps no state: it shows the document and calls it.

#include "editor/EditorDocument.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kol {

class EditorFindBar;
class EditorLineView;
class HostedViewContainer;

// The views that edit one document: the find bar over the line view with its ruler.
class EditorSurfaceView : public QWidget, public EditorSurface {
    Q_OBJECT
public:
    explicit EditorSurfaceView(EditorDocument& document);

    QWidget* widget() override { return this; }
    qint64 selectionStart() const override;
    void placeCursor(qint64 offset, bool focus) override;
    void focus() override;
    void showFind(bool replace) override;
    void textReplaced() override;
    void textChanged(const std::optional<EditorBuffer::Change>& change) override;
    void apply(const EditorOptions& options, const EditorPalette& palette, const SyntaxLanguage& language,
               bool wrap) override;

    EditorLineView* textView() const { return view_; }
    EditorFindBar* findBar() const { return findBar_; }

    static std::unique_ptr<EditorSurface> make(EditorDocument& document);

private:
    EditorLineView* view_;
    EditorFindBar* findBar_;
};

class EditorTabView : public QWidget {
    Q_OBJECT
public:
    explicit EditorTabView(EditorDocument& document, QWidget* parent = nullptr);

    // --- What the view shows, as plain rules --------------------------------------------------------------
    // The path alone for a local file, else "host - path".
    static QString location(const QString& path, const QString& host);
    // "Ligne 3, colonne 7".
    static QString position(qint64 line, qint64 column);
    // "0 ligne", "1 ligne", "2 lignes".
    static QString lineCount(qint64 lines);
    // "Modifié", "Enregistré à 14:05" or nothing.
    static QString saveState(bool modified, const std::optional<QDateTime>& lastSaved);
    static QString wrapHelp(bool wrapping);
    static bool saveEnabled(bool modified, bool saving) { return modified && !saving; }
    // The check marks of the language menu: the automatic entry, and one language.
    static bool automaticChecked(const std::optional<QString>& override) { return !override; }
    static bool languageChecked(const std::optional<QString>& override, const QString& languageID, const QString& id)
    {
        return override && languageID == id;
    }

    EditorDocument* document() const { return document_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void followAppearance();
    QToolButton* barButton(const QString& symbol, const QString& name, const QString& help);

    QPointer<EditorDocument> document_;
    QLabel* title_ = nullptr;
    QLabel* dot_ = nullptr;
    QLabel* location_ = nullptr;
    QProgressBar* saving_ = nullptr;
    QToolButton* save_ = nullptr;
    QToolButton* find_ = nullptr;
    QToolButton* wrap_ = nullptr;
    QToolButton* reload_ = nullptr;
    QWidget* pages_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* failed_ = nullptr;
    QLabel* loadingText_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* force_ = nullptr;
    QPushButton* external_ = nullptr;
    HostedViewContainer* host_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QLabel* position_ = nullptr;
    QLabel* lines_ = nullptr;
    QLabel* saveState_ = nullptr;
    QToolButton* ending_ = nullptr;
    QLabel* encoding_ = nullptr;
    QToolButton* language_ = nullptr;
};

} // namespace kol
