// The connection layer over FreeRDP 2. One session record per connection; its thread connects,
// pumps FreeRDP's events, forwards queued input and clipboard messages, and reports back only
// through the callback table.

#include "rdp/layer/kolvenmark_rdp.h"
#include "rdp/layer/kolvenmark_rdp_internal.h"
#include "rdp/layer/kolvenmark_rdp_session.h"

#include <freerdp/addin.h>
#include <freerdp/channels/channels.h>
#include <freerdp/client/channels.h>
#include <freerdp/client/cliprdr.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/client/disp.h>
#include <freerdp/codec/color.h>
#include <freerdp/codec/planar.h>
#include <freerdp/codecs.h>
#include <freerdp/event.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/gdi/gfx.h>
#include <freerdp/graphics.h>
#include <freerdp/settings.h>
#include <winpr/synch.h>

#include <ftw.h>
#include <stdint.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace kolvenmark_rdp_detail;
// 8 MiB, set explicitly so that the session thread does not depend on the process's default stack
// size.
constexpr size_t threadStackBytes = 0x800000;

// Null stays null, which keeps an absent value apart from an empty one. The copy comes from strdup
// and is released with free.
char* copyString(const char* text) { return text ? strdup(text) : nullptr; }
void wipeAndFree(char* text)
{
    if (!text)
        return;
    // explicit_bzero is not optimized away, as a memset just before free could be. It clears up to
    // the terminator.
    explicit_bzero(text, strlen(text));
    free(text);
}

// The mask is read from /proc so that it is never changed, not even for an instant: another
// thread creating a file meanwhile would otherwise make it world-writable.
mode_t readUmask()
{
    FILE* status = fopen("/proc/self/status", "re");
    // The fallback when /proc cannot be read or has no such line.
    mode_t mask = 022;
    if (!status)
        return mask;
    char line[256];
    while (fgets(line, sizeof line, status)) {
        unsigned value = 0;
        // The space in the pattern also matches the tab after the colon, and %o reads octal:
        // "0022" gives 022.
        if (sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            break;
        }
    }
    fclose(status);
    return mask;
}

// FreeRDP calls around which the mask is put back as it was.
class MaskGuard {
public:
    // The mask belongs to the whole process, so what the destructor puts back applies to every
    // thread. The guard's scope must enclose the FreeRDP call.
    MaskGuard() : mask_(readUmask()) {}
    ~MaskGuard() { umask(mask_); }
    MaskGuard(const MaskGuard&) = delete;
    MaskGuard& operator=(const MaskGuard&) = delete;

private:
    mode_t mask_;
};

// Copies one row segment, making the unused byte opaque so the words read as 0xFFRRGGBB. Sixteen
// bytes at a time: the copy runs at every refresh and would otherwise go a word at a time.
void opaqueRow(uint32_t* __restrict target, const uint32_t* __restrict source, size_t count)
{
    // Shared by both loops: for a count of 10 the vector loop copies 8 words and the plain loop
    // the last 2.
    size_t x = 0;
#ifdef __SSE2__
    const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
    for (; x + 4 <= count; x += 4) {
        // Unaligned loads and stores, because a segment can begin at any column of a row.
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), _mm_or_si128(words, opaque));
    }
#endif
    for (; x < count; ++x)
        target[x] = source[x] | 0xFF000000u;
}

// Callback for nftw. A failed removal returns non-zero, which ends the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// FreeRDP 2 keeps its own certificate store under its configuration folder and trusts what it
// finds there without asking; every session gets a fresh private folder so that every verdict
// goes through on_certificate.
std::string makePrivateFolder()
{
    std::string base;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    // Only absolute paths are accepted; a relative one would depend on the current directory.
    if (runtime && runtime[0] == '/')
        base = runtime;
    else {
        const char* tmp = getenv("TMPDIR");
        base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    }
    std::string pattern = base + "/kolvenmark-rdp-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer with its
    // own terminator. The folder it makes is open to its owner alone.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return {};
    return buffer.data();
}

} // namespace


namespace {


// ---- channels ------------------------------------------------------------------------------

void onChannelConnected(void* context, ChannelConnectedEventArgs* e)
{
    // Each channel is recorded in the session as it comes up, and the code that sends on it checks
    // that record first. Channels with other names are ignored.
    auto* ctx = static_cast<rdpContext*>(context);
    KolvenmarkRDPSession* s = sessionOf(ctx);
    if (!s || !e->name)
        return;
    if (strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
        installClipboard(s, static_cast<CliprdrClientContext*>(e->pInterface));
    } else if (strcmp(e->name, RDPGFX_DVC_CHANNEL_NAME) == 0) {
        auto* gfx = static_cast<RdpgfxClientContext*>(e->pInterface);
        // Where both locks are held, gdiLock is taken first and channelLock inside it. The
        // opposite nesting elsewhere could deadlock.
        std::lock_guard gdiGuard(s->gdiLock);
        if (ctx->gdi && gdi_graphics_pipeline_init(ctx->gdi, gfx)) {
            std::lock_guard guard(s->channelLock);
            // Stored only after the pipeline was set up, so the disconnect handler tears down only
            // what was initialized.
            s->graphics = gfx;
        }
    } else if (strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0) {
        auto* disp = static_cast<DispClientContext*>(e->pInterface);
        disp->custom = s;
        // Read under the lock but acted on after it. A size asked for before this channel existed
        // is still pending, and waking the session thread lets it go out now.
        bool pending;
        {
            std::lock_guard guard(s->channelLock);
            s->display = disp;
            pending = s->pendingLayout;
        }
        if (pending)
            SetEvent(s->wake);
    }
}

void onChannelDisconnected(void* context, ChannelDisconnectedEventArgs* e)
{
    auto* ctx = static_cast<rdpContext*>(context);
    KolvenmarkRDPSession* s = sessionOf(ctx);
    if (!s || !e->name)
        return;
    if (strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
        std::lock_guard guard(s->channelLock);
        s->clipboard = nullptr;
        s->clipboardReady = false;
    } else if (strcmp(e->name, RDPGFX_DVC_CHANNEL_NAME) == 0) {
        RdpgfxClientContext* gfx;
        {
            std::lock_guard guard(s->channelLock);
            // The pointer is taken and cleared under channelLock, which is released before gdiLock
            // is requested. This keeps to the lock order used on connecting.
            gfx = s->graphics;
            s->graphics = nullptr;
        }
        std::lock_guard gdiGuard(s->gdiLock);
        if (ctx->gdi && gfx)
            gdi_graphics_pipeline_uninit(ctx->gdi, gfx);
    } else if (strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0) {
        std::lock_guard guard(s->channelLock);
        s->display = nullptr;
    }
}

// ---- hooks ---------------------------------------------------------------------------------

BOOL addChannel(rdpSettings* settings, bool dynamic, std::vector<std::string> args)
{
    // Borrows the strings in args, which is taken by value so that they are writable and live
    // until the call returns.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    return dynamic ? freerdp_client_add_dynamic_channel(settings, argv.size(), argv.data())
                   : freerdp_client_add_static_channel(settings, argv.size(), argv.data());
}

BOOL preConnect(freerdp* instance)
{
    KolvenmarkRDPSession* s = sessionOf(instance);
    rdpSettings* settings = instance->settings;
    // The lookup keeps the channel from being added twice when the settings already hold it.
    if (s->config.clipboard && !freerdp_static_channel_collection_find(settings, CLIPRDR_SVC_CHANNEL_NAME)
        && !addChannel(settings, false, {CLIPRDR_SVC_CHANNEL_NAME}))
        return FALSE;
    // Dynamic channels are named by their add-in ("disp"), not by their wire name.
    if (freerdp_settings_get_bool(settings, FreeRDP_SupportDisplayControl)
        && !freerdp_dynamic_channel_collection_find(settings, "disp") && !addChannel(settings, true, {"disp"}))
        return FALSE;
    // One drive per line, with a tab between its two fields: "docs", a tab and "/home/docs" become
    // the arguments drive, docs, /home/docs. Lines without a tab are skipped, and a second tab
    // stays in the last field.
    if (nonEmpty(s->config.drives)) {
        const std::string drives = s->config.drives;
        size_t start = 0;
        while (start <= drives.size()) {
            size_t end = drives.find('\n', start);
            // Without this, npos + 1 would wrap start back to 0 and the loop would not end. With
            // end at the text's size, start passes it and the loop stops.
            if (end == std::string::npos)
                end = drives.size();
            const std::string line = drives.substr(start, end - start);
            const size_t tab = line.find('\t');
            if (tab != std::string::npos) {
                std::vector<std::string> args{"drive", line.substr(0, tab), line.substr(tab + 1)};
                std::vector<char*> argv;
                for (auto& arg : args)
                    argv.push_back(arg.data());
                if (!freerdp_client_add_device_channel(settings, argv.size(), argv.data()))
                    return FALSE;
            }
            start = end + 1;
        }
    }
    // Subscribed before the add-ins are loaded, so that no channel can come up unnoticed.
    PubSub_SubscribeChannelConnected(instance->context->pubSub, onChannelConnected);
    PubSub_SubscribeChannelDisconnected(instance->context->pubSub, onChannelDisconnected);
    return freerdp_client_load_addins(instance->context->channels, settings);
}

BOOL beginPaint(rdpContext* context)
{
    KolvenmarkRDPSession* s = sessionOf(context);
    // Held across two callbacks and released in endPaint, so a plain lock is used instead of a
    // scoped one. Frame copies therefore wait until the paint is complete.
    s->gdiLock.lock();
    rdpGdi* gdi = context->gdi;
    if (gdi && gdi->primary && gdi->primary->hdc && gdi->primary->hdc->hwnd) {
        // FreeRDP appends every invalidated rectangle to a list that only the paint's owner
        // empties; left alone it grows by a few entries per paint for as long as the session lasts.
        gdi->primary->hdc->hwnd->invalid->null = TRUE;
        gdi->primary->hdc->hwnd->ninvalid = 0;
    }
    return TRUE;
}

BOOL endPaint(rdpContext* context)
{
    KolvenmarkRDPSession* s = sessionOf(context);
    // The rectangle is copied out while the lock is held, since the region belongs to FreeRDP and
    // the next paint resets it.
    int32_t x = 0, y = 0, w = 0, h = 0;
    rdpGdi* gdi = context->gdi;
    if (gdi && gdi->primary && gdi->primary->hdc && gdi->primary->hdc->hwnd) {
        HGDI_RGN invalid = gdi->primary->hdc->hwnd->invalid;
        if (!invalid->null) {
            x = invalid->x;
            y = invalid->y;
            w = invalid->w;
            h = invalid->h;
        }
    }
    // Released before on_frame, because a callback that copies the frame at once takes the same
    // lock.
    s->gdiLock.unlock();
    if (w >= 1 && h >= 1 && s->callbacks.on_frame)
        s->callbacks.on_frame(s->callbacks.user_data, x, y, w, h);
    return TRUE;
}

// Around a resize, xrdp sends bitmaps at the size asked for before the reactivation that
// announces it, and bitmaps at the old size after it. The planar decoder, which FreeRDP sizes for
// the desktop shown, refuses the larger ones ("UPDATE_TYPE Bitmap failed") and the session ends.
// So the decoder keeps the largest size the session has shown or asked for. Runs on the session
// thread, between updates.
void fitDecoder(KolvenmarkRDPSession* s, uint32_t width, uint32_t height)
{
    rdpContext* context = s->instance ? s->instance->context : nullptr;
    if (!context || !context->settings || !context->codecs || !context->codecs->planar)
        return;
    // Each side grows on its own and does not shrink: 1920 x 1080 shown and 1280 x 1200 asked for
    // give a decoder of 1920 x 1200.
    s->decoderWidth = std::max({s->decoderWidth, width, freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopWidth)});
    s->decoderHeight =
        std::max({s->decoderHeight, height, freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopHeight)});
    std::lock_guard guard(s->gdiLock);
    freerdp_bitmap_planar_context_reset(context->codecs->planar, s->decoderWidth, s->decoderHeight);
}

BOOL desktopResize(rdpContext* context)
{
    KolvenmarkRDPSession* s = sessionOf(context);
    // FreeRDP has already stored the new size in the settings when it calls this hook.
    const uint32_t width = freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopWidth);
    const uint32_t height = freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopHeight);
    BOOL resized;
    {
        std::lock_guard guard(s->gdiLock);
        resized = gdi_resize(context->gdi, width, height);
    }
    // The server has carried out a layout (at the size asked, or at one of its choice): the next
    // may go.
    s->layoutWidth = s->layoutHeight = 0;
    // Called after the block above has released gdiLock, since fitDecoder takes that lock itself.
    if (resized)
        fitDecoder(s, width, height);
    if (resized && s->callbacks.on_desktop_size)
        s->callbacks.on_desktop_size(s->callbacks.user_data, int32_t(width), int32_t(height));
    return resized;
}

BOOL pointerNew(rdpContext* context, rdpPointer* pointer)
{
    // The cast holds because postConnect registers sizeof(SessionPointer) as the size FreeRDP
    // allocates for each pointer.
    auto* p = reinterpret_cast<SessionPointer*>(pointer);
    const size_t bytes = size_t(pointer->width) * pointer->height * 4;
    // Four bytes a pixel, so a 32 x 32 pointer takes 4096. At least one byte is requested, because
    // calloc may return null for zero and that would look like a failure.
    p->pixels = static_cast<uint8_t*>(calloc(bytes ? bytes : 1, 1));
    if (!p->pixels)
        return FALSE;
    p->hotX = int32_t(pointer->xPos);
    p->hotY = int32_t(pointer->yPos);
    // Merges the server's colour and mask bitmaps into BGRA. The palette matters for pointers of
    // low colour depth.
    return freerdp_image_copy_from_pointer_data(p->pixels, PIXEL_FORMAT_BGRA32, pointer->width * 4, 0, 0,
                                                pointer->width, pointer->height, pointer->xorMaskData,
                                                pointer->lengthXorMask, pointer->andMaskData,
                                                pointer->lengthAndMask, pointer->xorBpp,
                                                context->gdi ? &context->gdi->palette : nullptr);
}

void pointerFree(rdpContext*, rdpPointer* pointer)
{
    auto* p = reinterpret_cast<SessionPointer*>(pointer);
    // Frees only the pixels added by pointerNew; the pointer record itself belongs to FreeRDP.
    free(p->pixels);
    p->pixels = nullptr;
}

BOOL pointerSet(rdpContext* context, const rdpPointer* pointer)
{
    KolvenmarkRDPSession* s = sessionOf(context);
    auto* p = reinterpret_cast<const SessionPointer*>(pointer);
    if (p->pixels && s->callbacks.on_pointer)
        s->callbacks.on_pointer(s->callbacks.user_data, p->pixels, int32_t(pointer->width), int32_t(pointer->height),
                                p->hotX, p->hotY);
    return TRUE;
}

BOOL pointerSetNull(rdpContext* context)
{
    KolvenmarkRDPSession* s = sessionOf(context);
    // No pixels and a size of 0 x 0 stand for a hidden pointer.
    if (s->callbacks.on_pointer)
        s->callbacks.on_pointer(s->callbacks.user_data, nullptr, 0, 0, 0, 0);
    return TRUE;
}

BOOL pointerSetDefault(rdpContext* context)
{
    KolvenmarkRDPSession* s = sessionOf(context);
    // No pixels and a size of -1 x -1 stand for the system's default pointer, which keeps it apart
    // from the hidden one.
    if (s->callbacks.on_pointer)
        s->callbacks.on_pointer(s->callbacks.user_data, nullptr, -1, -1, 0, 0);
    return TRUE;
}

BOOL postConnect(freerdp* instance)
{
    KolvenmarkRDPSession* s = sessionOf(instance);
    {
        std::lock_guard guard(s->gdiLock);
        // The fourth byte of this format carries no alpha, which is why opaqueRow fills it in on
        // the way out. The surface must exist before the paint hooks below are installed.
        if (!gdi_init(instance, PIXEL_FORMAT_BGRX32))
            return FALSE;
    }
    instance->update->BeginPaint = beginPaint;
    instance->update->EndPaint = endPaint;
    instance->update->DesktopResize = desktopResize;

    rdpPointer pointer{};
    // Larger than FreeRDP's own record, to leave room for the pixels and hot spot that follow it.
    pointer.size = sizeof(SessionPointer);
    pointer.New = pointerNew;
    pointer.Free = pointerFree;
    pointer.Set = pointerSet;
    pointer.SetNull = pointerSetNull;
    pointer.SetDefault = pointerSetDefault;
    // FreeRDP copies this prototype, so a local variable is enough.
    graphics_register_pointer(instance->context->graphics, &pointer);

    // Copied under the lock and reported after it, so the callback is free to ask for a frame.
    // This is the size agreed with the server, which may differ from the one requested.
    int32_t width, height;
    {
        std::lock_guard guard(s->gdiLock);
        width = instance->context->gdi->width;
        height = instance->context->gdi->height;
    }
    if (s->callbacks.on_desktop_size)
        s->callbacks.on_desktop_size(s->callbacks.user_data, width, height);
    return TRUE;
}

void postDisconnect(freerdp* instance)
{
    KolvenmarkRDPSession* s = sessionOf(instance);
    // A frame copy on another thread runs either before the surface is freed or after it, when it
    // finds no gdi and returns 0.
    std::lock_guard guard(s->gdiLock);
    if (instance->context->gdi)
        gdi_free(instance);
}

// FreeRDP 2 has two hooks where FreeRDP 3 has one with a reason; each passes its own reason.
BOOL authenticateWith(freerdp* instance, int32_t reason, char** username, char** password, char** domain)
{
    KolvenmarkRDPSession* s = sessionOf(instance);
    if (!s || !s->callbacks.on_authenticate)
        return FALSE;
    // The callback works on copies and may replace them, so a refusal leaves FreeRDP's strings
    // untouched. Replacements must come from malloc or strdup, as they are released with free.
    char* user = copyString(*username);
    char* pass = copyString(*password);
    char* dom = copyString(*domain);
    if (!s->callbacks.on_authenticate(s->callbacks.user_data, reason, &user, &pass, &dom)) {
        // Lets sessionThread report a cancelled connection instead of whatever error FreeRDP
        // recorded.
        s->credentialsDeclined = true;
        free(user);
        free(dom);
        wipeAndFree(pass);
        return FALSE;
    }
    // Once accepted, the old strings are released and the new ones pass to FreeRDP. A null answer
    // is stored as an empty string.
    free(*username);
    free(*domain);
    wipeAndFree(*password);
    *username = user ? user : strdup("");
    *password = pass ? pass : strdup("");
    *domain = dom ? dom : strdup("");
    return TRUE;
}

BOOL authenticate(freerdp* instance, char** username, char** password, char** domain)
{
    return authenticateWith(instance, KOLVENMARK_RDP_AUTH_SERVER, username, password, domain);
}

BOOL gatewayAuthenticate(freerdp* instance, char** username, char** password, char** domain)
{
    return authenticateWith(instance, KOLVENMARK_RDP_AUTH_GATEWAY, username, password, domain);
}

DWORD verifyCertificate(freerdp* instance, const char* host, UINT16 port, const char* commonName,
                        const char* subject, const char* issuer, const char* fingerprint, DWORD)
{
    KolvenmarkRDPSession* s = sessionOf(instance);
    // Zero rejects the certificate, so a session without this callback accepts none that needs a
    // decision.
    if (!s || !s->callbacks.on_certificate)
        return 0;
    // The answer goes to FreeRDP as it is, so the callback must use FreeRDP's values: 1 accepts
    // and stores, 2 accepts for this session, 0 rejects. The 0 and null at the end say that no
    // earlier certificate is known.
    return DWORD(s->callbacks.on_certificate(s->callbacks.user_data, host, port, commonName, subject, issuer,
                                             fingerprint, 0, nullptr));
}

DWORD verifyChangedCertificate(freerdp* instance, const char* host, UINT16 port, const char* commonName,
                               const char* subject, const char* issuer, const char* newFingerprint,
                               const char*, const char*, const char* oldFingerprint, DWORD)
{
    KolvenmarkRDPSession* s = sessionOf(instance);
    if (!s || !s->callbacks.on_certificate)
        return 0;
    // The same callback, with 1 marking a changed certificate and the earlier fingerprint to
    // compare with. The old subject and issuer are not passed on.
    return DWORD(s->callbacks.on_certificate(s->callbacks.user_data, host, port, commonName, subject, issuer,
                                             newFingerprint, 1, oldFingerprint));
}

// Releases everything a session owns, also one that create() left half built. The session thread
// must have ended, because it uses all of this.
void freeSession(KolvenmarkRDPSession* s)
{
    if (s->instance) {
        MaskGuard mask;
        // The context goes first: it hangs on the instance, which freerdp_free releases.
        if (s->instance->context)
            freerdp_context_free(s->instance);
        freerdp_free(s->instance);
        s->instance = nullptr;
    }
    if (s->wake)
        CloseHandle(s->wake);
    {
        std::lock_guard guard(s->queueLock);
        s->queue.clear();
    }
    KolvenmarkRDPConfig& c = s->config;
    // These are the copies made in create(), so the const can be cast away. The list must match
    // the one there, apart from the password, which is wiped before it is freed.
    for (const char** field : {&c.host, &c.username, &c.domain, &c.gateway_host, &c.gateway_username,
                               &c.gateway_domain, &c.alternate_shell, &c.working_directory, &c.load_balance_info,
                               &c.hyperv_vm_id, &c.drives})
        free(const_cast<char*>(*field));
    wipeAndFree(const_cast<char*>(c.password));
    // FTW_DEPTH visits contents before their folder, so each folder is empty when it is removed.
    // FTW_PHYS does not follow links, so nothing outside the folder is touched.
    if (!s->configPath.empty())
        nftw(s->configPath.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
    delete s;
}

// ---- session thread ------------------------------------------------------------------------

uint64_t monotonicMs()
{
    timespec now{};
    // The monotonic clock ignores changes to the system time, which would otherwise stretch or cut
    // the waiting period below.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// How long a layout the server has not shown holds back the next one.
constexpr uint64_t layoutPatienceMs = 5000;

// Sends the pending layout when it can, one at a time: a layout the server is still carrying out
// (its deactivation and reactivation) holds back the next, which then goes with the latest size
// only. Otherwise it stays pending.
void sendPendingLayout(KolvenmarkRDPSession* s)
{
    // Copied out under the lock, so that it is not held during the send or while fitDecoder takes
    // gdiLock.
    DispClientContext* disp;
    uint32_t width, height;
    {
        std::lock_guard guard(s->channelLock);
        if (!s->pendingLayout || !s->pendingSendable || !s->display || !s->display->SendMonitorLayout)
            return;
        disp = s->display;
        width = s->pendingWidth;
        height = s->pendingHeight;
    }
    // A non-zero layoutWidth means a layout is under way; desktopResize clears it. If no resize
    // follows within 5000 ms, the next layout goes out regardless.
    if (s->layoutWidth != 0 && monotonicMs() - s->layoutSentMs < layoutPatienceMs)
        return;
    rdpSettings* settings = s->instance->context->settings;
    // Equal sizes settle the request only when no layout is under way. Otherwise the desktop may
    // still change to the earlier size, and this one has to be sent.
    if (width == freerdp_settings_get_uint32(settings, FreeRDP_DesktopWidth)
        && height == freerdp_settings_get_uint32(settings, FreeRDP_DesktopHeight) && s->layoutWidth == 0) {
        // Already the desktop's size: nothing to ask.
        std::lock_guard guard(s->channelLock);
        // Cleared only if the pending size is still the one handled here, so that a newer one is
        // not lost.
        if (s->pendingWidth == width && s->pendingHeight == height)
            s->pendingLayout = false;
        return;
    }
    s->layoutWidth = width;
    s->layoutHeight = height;
    s->layoutSentMs = monotonicMs();
    // Done before the request leaves, because bitmaps at the new size can arrive ahead of the
    // resize itself.
    fitDecoder(s, width, height);
    // At 200 percent, 3840 x 2160 gives a physical size of 1920 x 1080. The floor of 100 also
    // keeps the division away from zero.
    const uint32_t scale = s->config.scale_percent > 100 ? uint32_t(s->config.scale_percent) : 100;
    DISPLAY_CONTROL_MONITOR_LAYOUT layout{};
    layout.Flags = DISPLAY_CONTROL_MONITOR_PRIMARY;
    layout.Width = width;
    layout.Height = height;
    layout.PhysicalWidth = width * 100 / scale;
    layout.PhysicalHeight = height * 100 / scale;
    layout.DesktopScaleFactor = scale;
    layout.DeviceScaleFactor = 100;
    if (disp->SendMonitorLayout(disp, 1, &layout) == CHANNEL_RC_OK) {
        std::lock_guard guard(s->channelLock);
        if (s->pendingWidth == width && s->pendingHeight == height)
            s->pendingLayout = false;
    } else {
        s->layoutWidth = s->layoutHeight = 0; // not under way: tried again at the next pass
    }
}

// Runs on the session thread, where sessionThread drains the queue. What a, b and c hold depends
// on the kind and must match the function that queued the event.
void processEvent(KolvenmarkRDPSession* s, QueuedEvent& e)
{
    rdpInput* input = s->instance->input;
    switch (e.kind) {
    case kindKey:
        freerdp_input_send_keyboard_event_ex(input, e.a ? TRUE : FALSE, e.b);
        break;
    case kindMouse:
        freerdp_input_send_mouse_event(input, UINT16(e.a), UINT16(e.b), UINT16(e.c));
        break;
    case kindResize: {
        {
            std::lock_guard guard(s->channelLock);
            // Clearing the lowest bit rounds down to an even number: 1367 becomes 1366. A newer
            // size simply replaces an older one that has not been sent.
            s->pendingWidth = e.a & ~1u;
            s->pendingHeight = e.b & ~1u;
            s->pendingLayout = true;
            // A size below 200 on either side is remembered but held back until a usable one
            // replaces it.
            s->pendingSendable = e.a >= 200 && e.b >= 200;
        }
        sendPendingLayout(s);
        break;
    }
    default:
        processClipboardEvent(s, e);
        break;
    }
}

void reportEnd(KolvenmarkRDPSession* s, uint32_t code, bool named)
{
    if (!s->callbacks.on_state)
        return;
    // Without named, both texts are null and the end carries just its code.
    s->callbacks.on_state(s->callbacks.user_data, KOLVENMARK_RDP_ENDED, code,
                          named ? freerdp_get_last_error_name(code) : nullptr,
                          named ? freerdp_get_last_error_string(code) : nullptr);
}

// Runs one connection from start to end. The state callbacks come from this thread, and each way
// out reports KOLVENMARK_RDP_ENDED once, just before the thread returns.
void* sessionThread(void* argument)
{
    auto* s = static_cast<KolvenmarkRDPSession*>(argument);
    freerdp* instance = s->instance;
    if (s->callbacks.on_state)
        s->callbacks.on_state(s->callbacks.user_data, KOLVENMARK_RDP_CONNECTING, 0, nullptr, nullptr);
    BOOL connected;
    {
        MaskGuard mask;
        // Blocks until the connection stands or has failed. preConnect, postConnect and the
        // credential and certificate hooks run inside this call.
        connected = freerdp_connect(instance);
    }
    if (!connected) {
        const uint32_t code = s->credentialsDeclined ? uint32_t(FREERDP_ERROR_CONNECT_CANCELLED)
                                                     : freerdp_get_last_error(instance->context);
        // After a requested stop, the failure is expected and is reported without error texts.
        reportEnd(s, code, !s->stopRequested);
        return nullptr;
    }
    if (s->callbacks.on_state)
        s->callbacks.on_state(s->callbacks.user_data, KOLVENMARK_RDP_CONNECTED, 0, nullptr, nullptr);

    // Set when the loop ends through a stop or a disconnect, and left false when waiting or event
    // handling fails. It decides how an error code of 0 is reported.
    bool orderly = false;
    while (true) {
        if (s->stopRequested || freerdp_shall_disconnect(instance)) {
            orderly = true;
            break;
        }
        HANDLE handles[64];
        // At most 63 handles, which leaves the last of the 64 places for the session's own wake
        // event.
        const DWORD count = freerdp_get_event_handles(instance->context, handles, 63);
        if (count == 0)
            break;
        handles[count] = s->wake;
        // The 200 ms limit brings the loop round even when nothing happens, so a stop and the
        // layout waiting time are checked again.
        const DWORD status = WaitForMultipleObjects(count + 1, handles, FALSE, 200);
        if (status == WAIT_FAILED)
            break;
        // Reset before the queue is taken: an event queued after the swap signals again. In the
        // opposite order its signal could be wiped out and the event left until a later pass.
        ResetEvent(s->wake);
        std::vector<QueuedEvent> taken;
        {
            std::lock_guard guard(s->queueLock);
            // The swap keeps the lock short, so threads that queue input do not wait while events
            // are processed.
            taken.swap(s->queue);
        }
        for (QueuedEvent& e : taken)
            processEvent(s, e);
        // At each pass: the display channel may have come, or the layout under way been shown.
        sendPendingLayout(s);
        if (!freerdp_check_event_handles(instance->context))
            break;
    }
    // Read before the disconnect, which may change the last error.
    const uint32_t code = freerdp_get_last_error(instance->context);
    {
        MaskGuard mask;
        freerdp_disconnect(instance);
    }
    // A requested stop, or an orderly end without an error code, is reported as 0. Anything else
    // carries its code and texts, even a code of 0 after a failed wait.
    if (s->stopRequested || (code == 0 && orderly))
        reportEnd(s, 0, false);
    else
        reportEnd(s, code, true);
    return nullptr;
}

void enqueue(KolvenmarkRDPSession* s, QueuedEvent&& event)
{
    try {
        // The event is in the queue before the wake signal is sent, so the session thread finds it
        // when it wakes.
        std::lock_guard guard(s->queueLock);
        s->queue.push_back(std::move(event));
    } catch (...) {
        return;  // out of memory: the message is dropped
    }
    SetEvent(s->wake);
}

} // namespace

extern "C" {

KolvenmarkRDPSession* kolvenmark_rdp_create(const KolvenmarkRDPConfig* config, const KolvenmarkRDPCallbacks* callbacks)
{
    // Declared first and therefore destroyed last, so the mask is restored on each return,
    // including the one after freeSession.
    MaskGuard mask;
    if (!config || !callbacks || !config->host)
        return nullptr;
    static std::once_flag providerOnce;
    // The provider is registered for the whole process, so one registration serves all sessions.
    std::call_once(providerOnce, [] {
        freerdp_register_addin_provider(freerdp_channels_load_static_addin_entry, 0);
    });

    auto* s = new (std::nothrow) KolvenmarkRDPSession;
    if (!s)
        return nullptr;
    // Copies pointers only; the loop below replaces each string with the session's own, so the
    // caller may release its strings afterwards. A new string field must be added here and in
    // freeSession, or the session would keep or free memory it does not own.
    s->config = *config;
    s->callbacks = *callbacks;
    KolvenmarkRDPConfig& c = s->config;
    for (const char** field : {&c.host, &c.username, &c.password, &c.domain, &c.gateway_host, &c.gateway_username,
                               &c.gateway_domain, &c.alternate_shell, &c.working_directory, &c.load_balance_info,
                               &c.hyperv_vm_id, &c.drives})
        *field = copyString(*field);
    c.monitors = nullptr;
    // Two to 16 monitors are copied into the session. Any other count leaves the list empty and
    // monitor_count at 0.
    if (config->monitors && config->monitor_count >= 2 && config->monitor_count <= 16)
        s->monitors.assign(config->monitors, config->monitors + config->monitor_count);
    c.monitor_count = int32_t(s->monitors.size());

    // Manual reset and not signalled at first, which is why the session loop resets it itself.
    s->wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    s->configPath = makePrivateFolder();
    bool ok = s->wake != nullptr && c.host != nullptr;

    if (ok) {
        s->instance = freerdp_new();
        ok = s->instance != nullptr;
    }
    if (ok) {
        freerdp* instance = s->instance;
        // freerdp_context_new allocates this many bytes, so it must be set before that call. The
        // cast to SessionContext below depends on it.
        instance->ContextSize = sizeof(SessionContext);
        instance->PreConnect = preConnect;
        instance->PostConnect = postConnect;
        instance->PostDisconnect = postDisconnect;
        instance->Authenticate = authenticate;
        instance->GatewayAuthenticate = gatewayAuthenticate;
        instance->VerifyCertificateEx = verifyCertificate;
        instance->VerifyChangedCertificateEx = verifyChangedCertificate;
        if (!freerdp_context_new(instance)) {
            freerdp_free(instance);
            // Freed here and cleared, so that freeSession does not free the instance again.
            s->instance = nullptr;
            ok = false;
        } else {
            // FreeRDP hands its hooks an instance or a context; this pointer ties the context to
            // its session.
            reinterpret_cast<SessionContext*>(instance->context)->session = s;
        }
    }
    // Comes last, because the settings exist only once the instance has its context.
    if (ok)
        ok = applySettings(s, s->instance->settings);
    if (!ok) {
        freeSession(s);
        return nullptr;
    }
    return s;
}

int32_t kolvenmark_rdp_start(KolvenmarkRDPSession* s)
{
    // running stays true after the thread has ended by itself, so a new start is refused until
    // stop() has joined the old thread.
    if (!s || s->running)
        return -1;
    // Cleared before the thread exists, so a stop that follows the start cannot be overwritten.
    s->stopRequested = false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, threadStackBytes);
    const int error = pthread_create(&s->thread, &attributes, sessionThread, s);
    pthread_attr_destroy(&attributes);
    if (error)
        return error;
    s->running = true;
    return 0;
}

// Waits for the session thread, so it must not be called from the state callbacks, which run on
// that thread. Returns 0 when nothing was started, otherwise the result of the join.
int32_t kolvenmark_rdp_stop(KolvenmarkRDPSession* s)
{
    if (!s || !s->running)
        return 0;
    // Set before the two calls below, so that the thread sees the request whichever of them wakes
    // it.
    s->stopRequested = true;
    freerdp_abort_connect(s->instance);
    SetEvent(s->wake);
    const int result = pthread_join(s->thread, nullptr);
    s->running = false;
    return result;
}

void kolvenmark_rdp_destroy(KolvenmarkRDPSession* s)
{
    if (!s)
        return;
    // The thread must be gone before its session is freed. The final state callback therefore
    // arrives before this function returns.
    kolvenmark_rdp_stop(s);
    freeSession(s);
}

void kolvenmark_rdp_send_key(KolvenmarkRDPSession* s, int32_t down, uint32_t scancode)
{
    if (!s)
        return;
    QueuedEvent e;
    e.kind = kindKey;
    // Any non-zero value counts as pressed, and processEvent reads the field back as a flag.
    e.a = down ? 1 : 0;
    e.b = scancode;
    enqueue(s, std::move(e));
}

void kolvenmark_rdp_send_mouse(KolvenmarkRDPSession* s, uint16_t flags, uint16_t x, uint16_t y)
{
    if (!s)
        return;
    QueuedEvent e;
    e.kind = kindMouse;
    e.a = flags;
    e.b = x;
    e.c = y;
    enqueue(s, std::move(e));
}

void kolvenmark_rdp_request_resize(KolvenmarkRDPSession* s, uint32_t width, uint32_t height)
{
    if (!s)
        return;
    // Only queues the wish. Rounding, the minimum size and the wait for the display channel are
    // handled on the session thread.
    QueuedEvent e;
    e.kind = kindResize;
    e.a = width;
    e.b = height;
    enqueue(s, std::move(e));
}

int32_t kolvenmark_rdp_copy_frame(KolvenmarkRDPSession* s, void* destination, size_t capacity, int32_t* width,
                                  int32_t* height)
{
    // Deliberately larger than any desktop: the clipping in the function below cuts it to the real
    // size.
    const KolvenmarkRDPRect whole{0, 0, INT32_MAX, INT32_MAX};
    return kolvenmark_rdp_copy_frame_areas(s, destination, capacity, &whole, 1, width, height);
}

int32_t kolvenmark_rdp_copy_frame_areas(KolvenmarkRDPSession* s, void* destination, size_t capacity,
                                        const KolvenmarkRDPRect* areas, int32_t count, int32_t* width,
                                        int32_t* height)
{
    if (!s)
        return 0;
    std::lock_guard guard(s->gdiLock);
    if (!s->instance || !s->instance->context || !s->instance->context->gdi)
        return 0;
    rdpGdi* gdi = s->instance->context->gdi;
    if (!gdi->primary_buffer || gdi->width < 1 || gdi->height < 1)
        return 0;
    // Written before the capacity check, so a caller that gets -1 learns the size to allocate:
    // 1920 x 1080 needs 8294400 bytes.
    if (width)
        *width = gdi->width;
    if (height)
        *height = gdi->height;
    const size_t row = size_t(gdi->width) * 4;
    if (!destination || capacity < row * size_t(gdi->height))
        return -1;
    auto* out = static_cast<uint8_t*>(destination);
    // A null list or a count of 0 copies nothing and still returns 1.
    for (int32_t i = 0; areas && i < count; ++i) {
        const KolvenmarkRDPRect& a = areas[i];
        if (a.width < 1 || a.height < 1)
            continue;
        // Clipped to the desktop in 64 bits, since x plus width can pass the 32-bit range. An x of
        // -10 with a width of 50 copies columns 0 to 39.
        const int64_t left = std::max<int64_t>(a.x, 0);
        const int64_t top = std::max<int64_t>(a.y, 0);
        const int64_t right = std::min<int64_t>(int64_t(a.x) + a.width, gdi->width);
        const int64_t bottom = std::min<int64_t>(int64_t(a.y) + a.height, gdi->height);
        if (left >= right || top >= bottom)
            continue;
        // Each area lands at its own place in a full-size frame. Destination rows are packed at
        // width * 4 bytes, while source rows follow FreeRDP's stride, so the two offsets are
        // computed apart.
        for (int64_t y = top; y < bottom; ++y)
            opaqueRow(reinterpret_cast<uint32_t*>(out + size_t(y) * row) + left,
                      reinterpret_cast<const uint32_t*>(gdi->primary_buffer + size_t(y) * gdi->stride) + left,
                      size_t(right - left));
    }
    return 1;
}

void kolvenmark_rdp_clipboard_announce(KolvenmarkRDPSession* s, uint32_t count, const uint32_t* ids,
                                       const char* const* names)
{
    // An announcement with too many formats is dropped as a whole, not shortened.
    if (!s || count > maxFormats)
        return;
    QueuedEvent e;
    e.kind = kindAnnounce;
    try {
        for (uint32_t i = 0; i < count; ++i) {
            e.ids.push_back(ids ? ids[i] : 0);
            const char* name = names ? names[i] : nullptr;
            e.names.emplace_back(name ? name : "");
            // Keeps a missing name apart from an empty one, as both are stored as an empty string.
            e.hasName.push_back(name != nullptr);
        }
    } catch (...) {
        return;
    }
    enqueue(s, std::move(e));
}

void kolvenmark_rdp_clipboard_request_data(KolvenmarkRDPSession* s, uint32_t formatId)
{
    if (!s)
        return;
    QueuedEvent e;
    e.kind = kindRequestData;
    e.a = formatId;
    enqueue(s, std::move(e));
}

namespace {
// Shared by the data and file answers. The bytes are copied, so the caller may release its buffer
// on return.
void queueResponse(KolvenmarkRDPSession* s, int32_t kind, uint32_t id, int32_t ok, const void* data, uint32_t length)
{
    QueuedEvent e;
    e.kind = kind;
    e.a = id;
    e.b = ok ? 1 : 0;
    // A successful answer without bytes is still queued, with b = 1 and hasData false, which keeps
    // it distinct from a failure.
    if (ok && data && length) {
        try {
            e.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        } catch (...) {
            return;
        }
        e.hasData = true;
    }
    enqueue(s, std::move(e));
}
} // namespace

void kolvenmark_rdp_clipboard_respond_data(KolvenmarkRDPSession* s, uint32_t formatId, int32_t ok, const void* data,
                                           uint32_t length)
{
    if (s)
        queueResponse(s, kindRespondData, formatId, ok, data, length);
}

void kolvenmark_rdp_clipboard_request_file(KolvenmarkRDPSession* s, uint32_t streamId, uint32_t listIndex,
                                           uint32_t flags, uint64_t offset, uint32_t length)
{
    if (!s)
        return;
    QueuedEvent e;
    e.kind = kindRequestFile;
    // The stream id, list index and flags travel in a, b and c; the 64-bit offset and the length
    // have fields of their own.
    e.a = streamId;
    e.b = listIndex;
    e.c = flags;
    e.offset = offset;
    e.length = length;
    enqueue(s, std::move(e));
}

void kolvenmark_rdp_clipboard_respond_file(KolvenmarkRDPSession* s, uint32_t streamId, int32_t ok, const void* data,
                                           uint32_t length)
{
    if (s)
        queueResponse(s, kindRespondFile, streamId, ok, data, length);
}

rdpSettings* kolvenmark_rdp_settings(KolvenmarkRDPSession* s)
{
    // The settings stay owned by the instance, so the pointer is valid no longer than the session.
    return s && s->instance ? s->instance->settings : nullptr;
}

const char* kolvenmark_rdp_config_path(KolvenmarkRDPSession* s)
{
    return s ? s->configPath.c_str() : nullptr;
}

int32_t kolvenmark_rdp_invalid_count(KolvenmarkRDPSession* s)
{
    if (!s)
        return -1;
    // Taken because painting changes the count on the session thread. beginPaint sets it back to
    // 0, so it should not grow from paint to paint; -1 means there is no drawing surface.
    std::lock_guard guard(s->gdiLock);
    rdpGdi* gdi = s->instance && s->instance->context ? s->instance->context->gdi : nullptr;
    if (!gdi || !gdi->primary || !gdi->primary->hdc || !gdi->primary->hdc->hwnd)
        return -1;
    return gdi->primary->hdc->hwnd->ninvalid;
}

mode_t kolvenmark_rdp_read_umask(void) { return readUmask(); }

} // extern "C"
