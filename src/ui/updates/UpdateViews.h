#pragma once
// The two views shown while a release is downloaded: the progress of an install started from the
// offer, and the content of the blocking panel of a required update. Both follow the installer's
// phase and keep no state of their own.

#include "updates/UpdateFeed.h"
#include "updates/UpdateInstaller.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kol {

// A release's notes as the update windows show them: plain text, wrapped to `width`, selectable,
// in an area as tall as the notes up to `maximumHeight`, which scrolls beyond it, so that long notes
// never push a window's buttons off the screen. Named "notesArea", its label "notes".
QWidget* releaseNotesArea(const QString& notes, int width, Qt::Alignment alignment, QWidget* parent);
inline constexpr int releaseNotesMaximumHeight = 220;

class UpdateProgressView : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 340;
    // "Annuler" runs `cancel` (the installer's cancel when none is given); "Installer et
    // redémarrer", shown once the release is unpacked, runs `restart`.
    explicit UpdateProgressView(UpdateInstaller& installer, QWidget* parent = nullptr,
                                std::function<void()> cancel = {}, std::function<void()> restart = {});

    static QString title(const UpdateInstaller::Phase& phase);

private:
    void refresh();
    UpdateInstaller& installer_;
    QLabel* title_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* restart_ = nullptr;
    QLabel* caption_ = nullptr;
    bool replaces_ = false;  // this copy installs the release itself
};

class RequiredUpdateView : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 400;
    struct Actions {
        std::function<void()> install;                 // starts the download, without a window
        std::function<void(const QUrl&)> openUrl;      // the release page
        std::function<void(const QString&)> reveal;    // the verified file
        std::function<void()> quit;                    // the application's ordinary quit
        std::function<void()> cancel;                  // stops the download (the installer's cancel when none)
        std::function<void()> restart;                 // installs the unpacked release and quits
    };
    RequiredUpdateView(const RequiredUpdate& required, UpdateInstaller& installer, Actions actions,
                       QWidget* parent = nullptr);

private:
    void refresh();
    RequiredUpdate required_;
    UpdateInstaller& installer_;
    Actions actions_;
    QProgressBar* bar_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* failure_ = nullptr;
    QLabel* ready_ = nullptr;
    QPushButton* main_ = nullptr;
    QPushButton* page_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* quit_ = nullptr;
};

} // namespace kol
