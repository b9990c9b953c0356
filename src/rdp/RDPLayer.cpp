/*
 * Binds the remote desktop functions of a separately loaded module to the RDPLayer interface. The
 * first request for the layer loads the module and fills a table of function pointers, and every
 * later call goes through that table. Loading ends with either a full table or an empty one plus a
 * reason, so one pointer, create, tells whether the layer is usable. The outcome, good or bad, is
 * kept until the process ends.
 */
#include "rdp/RDPLayer.h"

#include "platform/LoadedLibrary.h"
#include "platform/ProgramModule.h"

#include <QCoreApplication>
#include <QFile>

namespace kol {
namespace {

// The C functions of the layer, as the module beside the program defines them, each named once.
#define KOL_RDP_LAYER_FUNCTIONS(X)                                                                            \
    X(create) X(start) X(destroy) X(send_key) X(send_mouse) X(request_resize) X(copy_frame) X(copy_frame_areas) \
    X(clipboard_announce) X(clipboard_request_data) X(clipboard_respond_data) X(clipboard_request_file)         \
    X(clipboard_respond_file)

// One pointer per listed function, typed from the header's declaration. The operand of decltype is
// never evaluated, so naming the functions here does not make the program link against the module.
struct LayerFunctions {
#define KOL_RDP_SLOT(name) decltype(&kolvenmark_rdp_##name) name = nullptr;
    KOL_RDP_LAYER_FUNCTIONS(KOL_RDP_SLOT)
#undef KOL_RDP_SLOT
};

// Runs when the module is loaded, and the resulting text is stored: a language change afterwards
// does not alter a failure reason already kept.
QString tr(const char* text)
{
    return QCoreApplication::translate("RDPLayer", text);
}

// Loads the module once; every function found, or none and the reason.
const LayerFunctions& functions(QString& failure)
{
    // Written only while the table below is being initialised, which C++ lets one thread do while
    // others wait; after that it is only read.
    static QString reason;
    static const LayerFunctions table = [] {
        LayerFunctions f;
        const QString path = ProgramModule::modulePath(QStringLiteral("kolvenmark-rdp.so"));
        if (!QFile::exists(path)) {
            reason = tr("Le module de bureau à distance est introuvable : %1\nRéinstallez Kolvenmark pour ouvrir les "
                        "sessions RDP.").arg(path);
            return f;
        }
        // Kept for the life of the process, like the sessions it runs.
        LoadedLibrary module(QFile::encodeName(path).constData());
        if (!module.opened()) {
            // Both values go into one arg() call, which substitutes in a single pass, so a path
            // that itself contains "%2" is left as it is.
            reason = tr("Le module de bureau à distance (%1) n'a pas pu être chargé : %2").arg(path, module.failure());
            return f;
        }
// The list entry copy_frame, for example, looks up "kolvenmark_rdp_copy_frame" and stores it in
// f.copy_frame.
#define KOL_RDP_FIND(name) module.find(f.name, "kolvenmark_rdp_" #name);
        KOL_RDP_LAYER_FUNCTIONS(KOL_RDP_FIND)
#undef KOL_RDP_FIND
        if (!module.complete()) {
            reason = tr("Le module de bureau à distance (%1) ne convient pas à cette version de Kolvenmark.").arg(path);
            // A fresh table, not f: with only send_key missing, f.create would still be set and
            // unavailable() would report nothing wrong.
            return LayerFunctions{};
        }
        return f;
    }();
    failure = reason;
    return table;
}

class FreeRDPLayer final : public RDPLayer {
public:
    FreeRDPLayer() : f_(functions(failure_)) {}

    std::optional<QString> unavailable() const override
    {
        // Testing create is enough because the table is filled completely or not at all.
        return f_.create ? std::nullopt : std::optional<QString>(failure_);
    }
    // Without the module no session is made, so the other functions are never called.
    KolvenmarkRDPSession* create(const KolvenmarkRDPConfig& config, const KolvenmarkRDPCallbacks& callbacks) override
    {
        return f_.create ? f_.create(&config, &callbacks) : nullptr;
    }
    int start(KolvenmarkRDPSession* session) override { return f_.start(session); }
    void destroy(KolvenmarkRDPSession* session) override { f_.destroy(session); }
    void sendKey(KolvenmarkRDPSession* session, bool down, quint32 scancode) override
    {
        f_.send_key(session, down ? 1 : 0, scancode);
    }
    void sendMouse(KolvenmarkRDPSession* session, quint16 flags, quint16 x, quint16 y) override
    {
        f_.send_mouse(session, flags, x, y);
    }
    void requestResize(KolvenmarkRDPSession* session, quint32 width, quint32 height) override
    {
        f_.request_resize(session, width, height);
    }
    int copyFrame(KolvenmarkRDPSession* session, void* destination, size_t capacity, int* width, int* height) override
    {
        return f_.copy_frame(session, destination, capacity, width, height);
    }
    int copyFrameAreas(KolvenmarkRDPSession* session, void* destination, size_t capacity,
                       const KolvenmarkRDPRect* areas, int count, int* width, int* height) override
    {
        // Replaces the base class's fallback, which copies the whole picture.
        return f_.copy_frame_areas(session, destination, capacity, areas, count, width, height);
    }
    void clipboardAnnounce(KolvenmarkRDPSession* session, quint32 count, const quint32* ids,
                           const char* const* names) override
    {
        f_.clipboard_announce(session, count, ids, names);
    }
    void clipboardRequestData(KolvenmarkRDPSession* session, quint32 formatId) override
    {
        f_.clipboard_request_data(session, formatId);
    }
    void clipboardRespondData(KolvenmarkRDPSession* session, quint32 formatId, bool ok, const void* data,
                              quint32 length) override
    {
        f_.clipboard_respond_data(session, formatId, ok ? 1 : 0, data, length);
    }
    void clipboardRequestFile(KolvenmarkRDPSession* session, quint32 streamId, quint32 listIndex, quint32 flags,
                              quint64 offset, quint32 length) override
    {
        f_.clipboard_request_file(session, streamId, listIndex, flags, offset, length);
    }
    void clipboardRespondFile(KolvenmarkRDPSession* session, quint32 streamId, bool ok, const void* data,
                              quint32 length) override
    {
        f_.clipboard_respond_file(session, streamId, ok ? 1 : 0, data, length);
    }

private:
    // Must stay declared before f_: members are initialised in declaration order, and initialising
    // f_ assigns to this string.
    QString failure_;
    const LayerFunctions& f_;
};

} // namespace

std::shared_ptr<RDPLayer> RDPLayer::freeRDP()
{
    // Built at the first call, which is also when the module is loaded, even if the caller only
    // asks unavailable().
    static const std::shared_ptr<RDPLayer> layer = std::make_shared<FreeRDPLayer>();
    return layer;
}

} // namespace kol
