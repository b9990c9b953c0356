// What an RDP session costs while the remote screen changes: FreeRDP's shadow server shares an
// Xvfb of 1920×1080 whose root window is repainted 100 times, in two colours by turns, then painted
// in a marker colour. Each repaint waits until the client shows the one before, so every client is
// sent the same 100 frames: left to the server's pacing (each client gets as many frames as it keeps
// up with), a client that fell behind would be sent fewer frames and spend less for it. Three
// clients watch it in turn, 3 rounds, alternating: ours (the session controller and its connection
// layer, this program run again with --ours), a bare FreeRDP GDI client (this program with --bare)
// and xfreerdp in an Xvfb of its own. For each: CPU seconds and peak memory of the client process
// from its start until it shows the marker, and the time from the first repaint to the marker; for
// ours and the bare client also the paints received meanwhile and the CPU per paint. All three run
// without the graphics pipeline and offer RemoteFX and NSCodec, as our connections do (xfreerdp is
// told to: by default it offers neither, and the shadow server then sends plain bitmaps, which cost
// less to decode). Goals: our CPU at most 1.2 times xfreerdp's and at most 1.1 times the bare
// client's.
//
//   bench_RDPDesktop [ROUNDS]
//   bench_RDPDesktop --ours PORT USER    prints "ready", "a" or "b" as the centre turns to either
//                                        colour, then "marker" and "paints N", then waits
//   bench_RDPDesktop --bare PORT USER    the same with FreeRDP alone
// (the children read the password from KOL_BENCH_RDP_PASSWORD, not from their command line)
#include "Goal.h"
#include "Timing.h"
#include "credentials/SecretVault.h"
#include "peers/ShadowFixture.h"
#include "platform/Process.h"
#include "platform/SettingsStore.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "rdp/RDPLayer.h"
#include "rdp/RDPPrompts.h"

#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/settings.h>
#include <winpr/synch.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

using namespace kol;
using kol::bench::median;

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr uint32_t initialColour = 0x204060;
constexpr uint32_t paintA = 0x102030;
constexpr uint32_t paintB = 0x405060;
constexpr uint32_t markerColour = 0xff8000;
constexpr int repaints = 100;

void say(const char* word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

// Codecs such as RemoteFX are lossy: a colour is recognised within a few steps per channel.
bool near(uint32_t a, uint32_t b)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 8)
            return false;
    return true;
}

// The client side's watch on the centre pixel: "ready" once, "a" or "b" at each turn to one of the
// two repaint colours (the parent paints the next one then), "marker" once. The paints received
// while the server repaints are counted too.
struct Watch {
    bool ready = false;
    bool marker = false;
    int shown = -1; // the repaint colour last reported: 0 for paintA, 1 for paintB
    std::atomic<int> paints{0};
    void see(uint32_t rgb)
    {
        rgb &= 0xffffff;
        if (!ready && near(rgb, initialColour)) {
            ready = true;
            paints = 0;
            say("ready");
        }
        if (ready && !marker) {
            const int colour = near(rgb, paintA) ? 0 : near(rgb, paintB) ? 1 : -1;
            if (colour >= 0 && colour != shown) {
                shown = colour;
                say(colour == 0 ? "a" : "b");
            }
        }
        if (ready && !marker && near(rgb, markerColour)) {
            marker = true;
            say("marker");
            std::printf("paints %d\n", paints.load());
            std::fflush(stdout);
        }
    }
};

// FreeRDP's layer with its paint reports counted on their way to the controller.
class CountingLayer final : public RDPLayer {
public:
    explicit CountingLayer(Watch& watch) : watch_(watch) {}
    KolvenmarkRDPSession* create(const KolvenmarkRDPConfig& config, const KolvenmarkRDPCallbacks& callbacks) override
    {
        inner_ = callbacks;
        KolvenmarkRDPCallbacks table = callbacks;
        table.user_data = this;
        table.on_frame = [](void* self, int32_t x, int32_t y, int32_t w, int32_t h) {
            auto* layer = static_cast<CountingLayer*>(self);
            ++layer->watch_.paints;
            layer->inner_.on_frame(layer->inner_.user_data, x, y, w, h);
        };
        // Every other slot goes straight to the bridge with its own user data.
        forwardOthers(table);
        return real_->create(config, table);
    }
    int start(KolvenmarkRDPSession* s) override { return real_->start(s); }
    void destroy(KolvenmarkRDPSession* s) override { real_->destroy(s); }
    void sendKey(KolvenmarkRDPSession* s, bool d, quint32 c) override { real_->sendKey(s, d, c); }
    void sendMouse(KolvenmarkRDPSession* s, quint16 f, quint16 x, quint16 y) override { real_->sendMouse(s, f, x, y); }
    void requestResize(KolvenmarkRDPSession* s, quint32 w, quint32 h) override { real_->requestResize(s, w, h); }
    int copyFrame(KolvenmarkRDPSession* s, void* d, size_t c, int* w, int* h) override { return real_->copyFrame(s, d, c, w, h); }
    int copyFrameAreas(KolvenmarkRDPSession* s, void* d, size_t c, const KolvenmarkRDPRect* a, int n, int* w,
                       int* h) override
    {
        return real_->copyFrameAreas(s, d, c, a, n, w, h);
    }
    void clipboardAnnounce(KolvenmarkRDPSession*, quint32, const quint32*, const char* const*) override {}
    void clipboardRequestData(KolvenmarkRDPSession*, quint32) override {}
    void clipboardRespondData(KolvenmarkRDPSession*, quint32, bool, const void*, quint32) override {}
    void clipboardRequestFile(KolvenmarkRDPSession*, quint32, quint32, quint32, quint64, quint32) override {}
    void clipboardRespondFile(KolvenmarkRDPSession*, quint32, bool, const void*, quint32) override {}

private:
    static CountingLayer* of(void* self) { return static_cast<CountingLayer*>(self); }
    void forwardOthers(KolvenmarkRDPCallbacks& t)
    {
        t.on_state = [](void* self, int32_t a, uint32_t b, const char* c, const char* d) {
            of(self)->inner_.on_state(of(self)->inner_.user_data, a, b, c, d);
        };
        t.on_desktop_size = [](void* self, int32_t w, int32_t h) {
            of(self)->inner_.on_desktop_size(of(self)->inner_.user_data, w, h);
        };
        t.on_authenticate = [](void* self, int32_t r, char** u, char** p, char** d) {
            return of(self)->inner_.on_authenticate(of(self)->inner_.user_data, r, u, p, d);
        };
        t.on_certificate = [](void* self, const char* h, uint16_t p, const char* cn, const char* s, const char* i,
                              const char* f, int32_t c, const char* pf) {
            return of(self)->inner_.on_certificate(of(self)->inner_.user_data, h, p, cn, s, i, f, c, pf);
        };
        t.on_pointer = [](void* self, const uint8_t* px, int32_t w, int32_t h, int32_t x, int32_t y) {
            of(self)->inner_.on_pointer(of(self)->inner_.user_data, px, w, h, x, y);
        };
        // No clipboard in this session.
        t.on_server_formats = nullptr;
        t.on_format_data = nullptr;
        t.on_format_data_request = nullptr;
        t.on_file_request = nullptr;
        t.on_file_response = nullptr;
        t.on_access_token = nullptr;
    }

    Watch& watch_;
    std::shared_ptr<RDPLayer> real_ = RDPLayer::freeRDP();
    KolvenmarkRDPCallbacks inner_{};
};

class AcceptingPrompts final : public RDPPrompts {
public:
    std::optional<RDPCredentials> credentials(std::stop_token, const RDPCredentialQuestion&) override { return {}; }
    RDPCertificateAnswer certificate(std::stop_token, const RDPCertificateQuestion&) override
    {
        return RDPCertificateAnswer::acceptOnce;
    }
};

int runOurs(int port, const char* user, const char* password)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "bench_RDPDesktop";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    SecretVault vault(std::make_shared<MemoryVaultBackend>(), nullptr,
                      std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("d.conf"))));
    Session session;
    session.type = SessionType::rdp;
    session.host = QStringLiteral("127.0.0.1");
    session.port = port;
    session.username = QString::fromUtf8(user);
    session.rdp.resolution = RDPResolution{QStringLiteral("1920x1080")};
    session.rdp.smoothGraphics = false;
    session.rdp.audio = RDPAudio::none;
    session.rdp.redirectClipboard = false;
    Watch watch;
    RDPController::Environment env;
    env.layer = std::make_shared<CountingLayer>(watch);
    env.prompts = std::make_shared<AcceptingPrompts>();
    env.vault = &vault;
    env.trustFolder = dir.path();
    env.keyboardLayout = [] { return quint32(1033); };
    RDPController controller(session, env);
    controller.presetPassword = SecretText(QString::fromUtf8(password));
    controller.onFrame = [&watch](const QImage& image) { watch.see(image.pixel(image.width() / 2, image.height() / 2)); };
    QObject::connect(&controller, &RDPController::stateChanged, &app, [&] {
        if (controller.state().kind == RDPController::State::Kind::disconnected) {
            std::fprintf(stderr, "ours: %s\n", controller.state().text.value_or(QString()).toUtf8().constData());
            app.exit(1);
        }
    });
    controller.connect(QSizeF(width, height));
    return app.exec();
}

// ---- a bare FreeRDP client: GDI into memory, nothing else ----------------------------------------

struct BareContext {
    rdpContext base;
    Watch* watch;
};

// A paint counts as ours are counted: when it changed some area.
BOOL bareBeginPaint(rdpContext* context)
{
    HGDI_WND window = context->gdi->primary->hdc->hwnd;
    window->invalid->null = TRUE;
    window->ninvalid = 0;
    return TRUE;
}

BOOL bareEndPaint(rdpContext* context)
{
    rdpGdi* gdi = context->gdi;
    if (gdi->primary->hdc->hwnd->invalid->null)
        return TRUE;
    const auto* pixel = reinterpret_cast<const uint32_t*>(gdi->primary_buffer + size_t(gdi->height / 2) * gdi->stride
                                                          + size_t(gdi->width / 2) * 4);
    Watch* watch = reinterpret_cast<BareContext*>(context)->watch;
    ++watch->paints;
    watch->see(*pixel);
    return TRUE;
}

BOOL barePostConnect(freerdp* instance)
{
    if (!gdi_init(instance, PIXEL_FORMAT_BGRX32))
        return FALSE;
    instance->update->BeginPaint = bareBeginPaint;
    instance->update->EndPaint = bareEndPaint;
    return TRUE;
}

DWORD bareCertificate(freerdp*, const char*, UINT16, const char*, const char*, const char*, const char*, DWORD)
{
    return 2;
}

int runBare(int port, const char* user, const char* password)
{
    Watch watch;
    freerdp* instance = freerdp_new();
    instance->ContextSize = sizeof(BareContext);
    instance->PostConnect = barePostConnect;
    instance->VerifyCertificateEx = bareCertificate;
    if (!freerdp_context_new(instance))
        return 2;
    reinterpret_cast<BareContext*>(instance->context)->watch = &watch;
    rdpSettings* s = instance->settings;
    freerdp_settings_set_string(s, FreeRDP_ServerHostname, "127.0.0.1");
    freerdp_settings_set_uint32(s, FreeRDP_ServerPort, uint32_t(port));
    freerdp_settings_set_string(s, FreeRDP_Username, user);
    freerdp_settings_set_string(s, FreeRDP_Password, password);
    freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, width);
    freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, height);
    freerdp_settings_set_uint32(s, FreeRDP_ColorDepth, 32);
    freerdp_settings_set_bool(s, FreeRDP_SoftwareGdi, TRUE);
    for (size_t id : {FreeRDP_FastPathOutput, FreeRDP_SurfaceCommandsEnabled, FreeRDP_FrameMarkerCommandEnabled,
                      FreeRDP_SurfaceFrameMarkerEnabled, FreeRDP_RemoteFxCodec, FreeRDP_NSCodec})
        freerdp_settings_set_bool(s, id, TRUE);
    if (!freerdp_connect(instance)) {
        std::fprintf(stderr, "bare: %s\n", freerdp_get_last_error_name(freerdp_get_last_error(instance->context)));
        return 1;
    }
    while (!freerdp_shall_disconnect(instance)) {
        HANDLE handles[64];
        const DWORD count = freerdp_get_event_handles(instance->context, handles, 64);
        if (count == 0 || WaitForMultipleObjects(count, handles, FALSE, 200) == WAIT_FAILED)
            break;
        if (!freerdp_check_event_handles(instance->context))
            break;
    }
    freerdp_disconnect(instance);
    freerdp_context_free(instance);
    freerdp_free(instance);
    return 0;
}

// ---- the comparison ------------------------------------------------------------------------------

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An Xvfb of its own; its display name once it runs.
struct Xvfb {
    int pid = -1;
    std::string display;
    bool start()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        SpawnOptions spawn;
        spawn.keepDescriptors = {fds[1]};
        spawn.program = "/bin/sh";
        spawn.arguments = {"-c", "exec /usr/bin/Xvfb \"$@\" 3>&" + std::to_string(fds[1]), "xvfb", "-displayfd", "3",
                           "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                           "tcp", "-noreset"};
        SpawnedProcess p = spawnProcess(spawn);
        pid = p.pid;
        ::close(fds[1]);
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ::poll(&wait, 1, 20000) > 0) {
            char buffer[16];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, size_t(n));
        }
        ::close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
            number.pop_back();
        display = ":" + number;
        return !number.empty();
    }
    ~Xvfb()
    {
        if (pid > 0)
            terminateProcess(pid, 2000);
    }
};

// Paints and reads the root window of one X server.
struct Screen {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    explicit Screen(const std::string& display)
    {
        c = xcb_connect(display.c_str(), nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    ~Screen() { xcb_disconnect(c); }
    void paint(uint32_t rgb)
    {
        xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(c, 0, root, 0, 0, 0, 0);
        xcb_flush(c);
    }
    uint32_t centre()
    {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, width / 2, height / 2, 1, 1, ~0u), nullptr);
        if (!reply)
            return 0;
        uint32_t value = 0;
        std::memcpy(&value, xcb_get_image_data(reply), std::min<int>(4, xcb_get_image_data_length(reply)));
        free(reply);
        return value & 0xffffff;
    }
};

struct Figures {
    double cpu = 0;       // seconds, from the client's start
    double paintCpu = 0;  // seconds, while the server repaints
    long peakKiB = 0;
    double toMarker = 0;  // seconds
    int paints = 0;       // received while the server repaints; 0: not known
};

double cpuSeconds(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    std::string field;
    for (char ch : text.substr(close + 2)) {
        if (ch == ' ') {
            fields.push_back(field);
            field.clear();
        } else
            field += ch;
    }
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the command.
    return fields.size() > 13 ? double(std::stol(fields[11]) + std::stol(fields[12])) / double(sysconf(_SC_CLK_TCK)) : 0;
}

long peakKiB(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Reads the child's output until the line `word` within the time limit; that line and every
// one before it are taken from the buffer.
bool readWord(int fd, std::string& buffer, const std::string& word, int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    const auto take = [&] {
        for (size_t at = 0; at < buffer.size();) {
            const size_t end = buffer.find('\n', at);
            if (end == std::string::npos)
                return false;
            if (buffer.compare(at, end - at, word) == 0) {
                buffer.erase(0, end + 1);
                return true;
            }
            at = end + 1;
        }
        return false;
    };
    while (!take()) {
        const int left = timeoutMs - int(secondsSince(start) * 1000);
        pollfd wait{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, left) <= 0)
            return false;
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
    return true;
}

// The "paints N" line that follows the marker; 0 when it does not come.
int readPaints(int fd, std::string& buffer)
{
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        const size_t at = buffer.find("paints ");
        if (at != std::string::npos && buffer.find('\n', at) != std::string::npos)
            return std::atoi(buffer.c_str() + at + 7);
        const int left = 5000 - int(secondsSince(start) * 1000);
        pollfd wait{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, left) <= 0)
            return 0;
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return 0;
        buffer.append(chunk, size_t(n));
    }
}

// The repaints, each once the client shows the one before (`shown` waits for colour 0 or 1 and
// says whether it came), then the marker. False when the client stopped following.
bool repaint(Screen& server, const std::function<bool(int)>& shown)
{
    for (int i = 0; i < repaints; ++i) {
        server.paint(i % 2 ? paintB : paintA);
        if (!shown(i % 2))
            return false;
    }
    server.paint(markerColour);
    return true;
}

std::optional<Figures> measureChild(const char* mode, test::ShadowFixture& shadow, Screen& server)
{
    server.paint(initialColour);
    SpawnOptions spawn;
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    spawn.program = std::string(self, size_t(std::max<ssize_t>(n, 0)));
    spawn.arguments = {mode, std::to_string(shadow.port()), shadow.user().toStdString()};
    // The child is ended by a signal: its private FreeRDP folder goes with this temporary one.
    QTemporaryDir runtime;
    auto environment = currentEnvironment();
    environment.push_back("KOL_BENCH_RDP_PASSWORD=" + shadow.password().toStdString());
    environment.push_back("XDG_RUNTIME_DIR=" + runtime.path().toStdString());
    spawn.environment = environment;
    SpawnedProcess p = spawnProcess(spawn);
    std::string out;
    std::optional<Figures> result;
    if (readWord(p.stdoutFd, out, "ready", 60000)) {
        const double readyCpu = cpuSeconds(p.pid);
        const auto start = std::chrono::steady_clock::now();
        const bool followed = repaint(server, [&](int colour) { return readWord(p.stdoutFd, out, colour ? "b" : "a", 10000); });
        if (followed && readWord(p.stdoutFd, out, "marker", 60000)) {
            const double cpu = cpuSeconds(p.pid);
            result = Figures{cpu, cpu - readyCpu, peakKiB(p.pid), secondsSince(start)};
            result->paints = readPaints(p.stdoutFd, out);
        }
    }
    if (!result)
        std::fprintf(stderr, "%s: no %s\n", mode, out.find("ready") == std::string::npos ? "first frame" : "marker");
    terminateProcess(p.pid, 2000);
    for (const int fd : {p.stdinFd, p.stdoutFd, p.stderrFd})
        if (fd >= 0)
            ::close(fd);
    return result;
}

std::optional<Figures> measureXfreerdp(test::ShadowFixture& shadow, Screen& server)
{
    Xvfb client;
    if (!client.start())
        return std::nullopt;
    Screen shown(client.display);
    server.paint(initialColour);
    SpawnOptions spawn;
    spawn.program = "/usr/bin/xfreerdp";
    spawn.arguments = {"/v:127.0.0.1:" + std::to_string(shadow.port()), "/u:" + shadow.user().toStdString(),
                       "/p:" + shadow.password().toStdString(), "/size:1920x1080", "/cert:ignore", "-gfx", "/rfx", "/nsc",
                       "/audio-mode:2", "-clipboard", "/bpp:32"};
    spawn.environment = std::vector<std::string>{"DISPLAY=" + client.display, "HOME=/tmp", "PATH=/usr/bin:/bin"};
    SpawnedProcess p = spawnProcess(spawn);
    auto waitFor = [&shown](uint32_t colour, int timeoutMs) {
        const auto start = std::chrono::steady_clock::now();
        while (secondsSince(start) * 1000 < timeoutMs) {
            if (near(shown.centre(), colour))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    std::optional<Figures> result;
    if (waitFor(initialColour, 60000)) {
        const double readyCpu = cpuSeconds(p.pid);
        const auto start = std::chrono::steady_clock::now();
        const bool seen = repaint(server, [&](int colour) { return waitFor(colour ? paintB : paintA, 10000); })
            && waitFor(markerColour, 60000);
        if (seen) {
            const double cpu = cpuSeconds(p.pid);
            result = Figures{cpu, cpu - readyCpu, peakKiB(p.pid), secondsSince(start)};
        }
    }
    if (!result)
        std::fprintf(stderr, "xfreerdp: no picture\n");
    terminateProcess(p.pid, 2000);
    for (const int fd : {p.stdinFd, p.stdoutFd, p.stderrFd})
        if (fd >= 0)
            ::close(fd);
    return result;
}

int compare(int rounds)
{
    test::ShadowFixture shadow;
    if (!shadow.start(width, height)) {
        std::fprintf(stderr, "shadow: %s\n", shadow.error().toUtf8().constData());
        return 1;
    }
    Screen server(shadow.display().toStdString());
    const bool haveXfreerdp = ::access("/usr/bin/xfreerdp", X_OK) == 0;
    std::map<std::string, std::vector<Figures>> figures;
    for (int round = 0; round < rounds; ++round) {
        if (auto f = measureChild("--ours", shadow, server))
            figures["ours"].push_back(*f);
        if (auto f = measureChild("--bare", shadow, server))
            figures["bare FreeRDP"].push_back(*f);
        if (haveXfreerdp)
            if (auto f = measureXfreerdp(shadow, server))
                figures["xfreerdp"].push_back(*f);
    }
    if (!haveXfreerdp)
        std::printf("xfreerdp is missing: scripts/setup --bench installs it\n");
    std::map<std::string, Figures> medians;
    std::printf("%-14s %8s %14s %10s %13s %8s %15s   (median of %d rounds)\n", "client", "CPU s", "CPU repaint s",
                "peak MiB", "to marker s", "paints", "ms CPU / paint", rounds);
    for (const auto& [name, list] : figures) {
        std::vector<double> cpu, paint, peak, marker, paints, perPaint;
        for (const Figures& f : list) {
            cpu.push_back(f.cpu);
            paint.push_back(f.paintCpu);
            peak.push_back(double(f.peakKiB));
            marker.push_back(f.toMarker);
            paints.push_back(f.paints);
            if (f.paints > 0)
                perPaint.push_back(f.paintCpu * 1000 / f.paints);
        }
        medians[name] = Figures{median(cpu), median(paint), long(median(peak)), median(marker), int(median(paints))};
        std::printf("%-14s %8.2f %14.2f %10.1f %13.2f", name.c_str(), median(cpu), median(paint), median(peak) / 1024.0,
                    median(marker));
        if (perPaint.empty())
            std::printf(" %8s %15s\n", "-", "-");
        else
            std::printf(" %8.0f %15.2f\n", median(paints), median(perPaint));
    }
    const auto ratio = [&](const char* other) {
        if (!medians.count("ours") || !medians.count(other) || medians[other].cpu <= 0)
            return;
        std::printf("ours / %s: CPU %.2f× (while repainting %.2f×), peak memory %.2f×, time to marker %.2f×\n", other,
                    medians["ours"].cpu / medians[other].cpu,
                    medians["ours"].paintCpu / std::max(1e-9, medians[other].paintCpu),
                    double(medians["ours"].peakKiB) / double(std::max(1L, medians[other].peakKiB)),
                    medians["ours"].toMarker / std::max(1e-9, medians[other].toMarker));
    };
    ratio("xfreerdp");
    ratio("bare FreeRDP");
    if (figures.count("ours") && figures.count("bare FreeRDP")) {
        const auto perPaint = [&](const char* name) {
            std::vector<double> values;
            for (const Figures& f : figures[name])
                if (f.paints > 0)
                    values.push_back(f.paintCpu / f.paints);
            return median(values);
        };
        if (perPaint("bare FreeRDP") > 0)
            std::printf("ours / bare FreeRDP: CPU per paint while repainting %.2f×\n",
                        perPaint("ours") / perPaint("bare FreeRDP"));
    }

    const auto cpuOf = [&](const char* name) { return medians.count(name) ? medians[name].cpu : double(NAN); };
    bench::reportLoad("at end");
    bench::reportGoal({"rdp_cpu_vs_xfreerdp", cpuOf("ours"), cpuOf("xfreerdp"), "s", cpuOf("ours") / cpuOf("xfreerdp"),
                       "<=", 1.2});
    bench::reportGoal({"rdp_cpu_vs_bare", cpuOf("ours"), cpuOf("bare FreeRDP"), "s", cpuOf("ours") / cpuOf("bare FreeRDP"),
                       "<=", 1.1});
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    const char* password = std::getenv("KOL_BENCH_RDP_PASSWORD");
    if (argc == 4 && password && std::string(argv[1]) == "--ours")
        return runOurs(std::atoi(argv[2]), argv[3], password);
    if (argc == 4 && password && std::string(argv[1]) == "--bare")
        return runBare(std::atoi(argv[2]), argv[3], password);
    return compare(argc > 1 ? std::max(1, std::atoi(argv[1])) : 3);
}
