#ifndef KOLVENMARK_RDP_H
#define KOLVENMARK_RDP_H
/*
 * The application's only contact with FreeRDP: one session per remote desktop, created from a
 * plain configuration record and a table of callbacks, run on a thread of its own. Nothing of
 * FreeRDP crosses this boundary: callbacks carry plain integers, C strings and byte buffers.
 *
 * The layer decides nothing about trust, passwords or the user interface: certificate verdicts
 * and credentials are asked of the callbacks, which may block the session thread while the user
 * answers. Connection ends are reported with FreeRDP's error code, name and text only; the layer
 * has no text of its own.
 *
 * Calling order: create, start, then any of the queueing functions and the frame copies from any
 * thread, and destroy exactly once (also for a session that was never started). Stop and destroy
 * wait for the session thread, so they must not run on a thread that a callback waits for.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One monitor of a multi-monitor layout. A physical size of 0 is derived from the pixel size
 * (96 pixels per inch). */
typedef struct KolvenmarkRDPMonitor {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t primary;
    uint32_t physical_width;
    uint32_t physical_height;
} KolvenmarkRDPMonitor;

/* Owned by the caller; the layer copies what it keeps before kolvenmark_rdp_create returns.
 * A flag is 0 for false, anything else for true. */
typedef struct KolvenmarkRDPConfig {
    const char* host;               /* required */
    uint16_t port;                  /* 0: 3389 */
    const char* username;
    const char* password;
    const char* domain;
    uint32_t width;
    uint32_t height;
    int32_t admin_console;
    int32_t nla;
    int32_t clipboard;
    uint32_t keyboard_layout;       /* Windows layout identifier; 0 leaves FreeRDP's default */
    int32_t auto_reconnect;
    int32_t legacy_rdp_security;
    int32_t restricted_admin;
    const char* gateway_host;       /* NULL or empty: no gateway */
    uint16_t gateway_port;          /* 0: 443 */
    int32_t gateway_bypass_local;
    int32_t gateway_same_credentials;
    const char* gateway_username;
    const char* gateway_domain;
    const char* alternate_shell;
    const char* working_directory;
    const char* load_balance_info;
    const char* hyperv_vm_id;
    int32_t audio_playback;
    int32_t remote_console_audio;
    int32_t printers;
    int32_t smart_cards;
    const char* drives;             /* lines "name<TAB>path" joined by LF */
    int32_t graphics_pipeline;
    int32_t monitor_count;          /* kept only from 2 to 16 */
    const KolvenmarkRDPMonitor* monitors;
    int32_t scale_percent;          /* 100: no scaling */
    int32_t entra_id;               /* not available with this FreeRDP: creation fails */
} KolvenmarkRDPConfig;

/* Connection states reported through on_state. */
enum {
    KOLVENMARK_RDP_CONNECTING = 0,
    KOLVENMARK_RDP_CONNECTED = 1,
    KOLVENMARK_RDP_ENDED = 2
};

/* Authentication reasons handed to on_authenticate: the server's own login, or an RD Gateway's. */
enum {
    KOLVENMARK_RDP_AUTH_SERVER = 0,
    KOLVENMARK_RDP_AUTH_GATEWAY = 4
};

/* Answers of on_certificate. */
enum {
    KOLVENMARK_RDP_CERT_REJECT = 0,
    KOLVENMARK_RDP_CERT_ACCEPT_REMEMBER = 1,
    KOLVENMARK_RDP_CERT_ACCEPT_ONCE = 2
};

/* Copied at creation. Every slot may be NULL and runs on a FreeRDP thread, never the caller's.
 * Strings and buffers handed to a slot are valid only during the call. */
typedef struct KolvenmarkRDPCallbacks {
    void* user_data;
    void (*on_frame)(void* user_data, int32_t x, int32_t y, int32_t width, int32_t height);
    void (*on_state)(void* user_data, int32_t state, uint32_t code, const char* error_name,
                     const char* error_text);
    void (*on_desktop_size)(void* user_data, int32_t width, int32_t height);
    /* Each pointer holds a strdup'ed copy (or NULL); the slot may free any of them and store a
     * malloc'ed replacement. Non-zero goes on (the layer takes all three), 0 gives up. */
    int32_t (*on_authenticate)(void* user_data, int32_t reason, char** username, char** password,
                               char** domain);
    int32_t (*on_certificate)(void* user_data, const char* host, uint16_t port,
                              const char* common_name, const char* subject, const char* issuer,
                              const char* fingerprint, int32_t changed,
                              const char* previous_fingerprint);
    void (*on_server_formats)(void* user_data, int32_t count, const uint32_t* ids,
                              const char* const* names);
    void (*on_format_data)(void* user_data, uint32_t format_id, int32_t ok, const uint8_t* data,
                           uint32_t length);
    void (*on_format_data_request)(void* user_data, uint32_t format_id);
    void (*on_file_request)(void* user_data, uint32_t stream_id, uint32_t list_index,
                            uint32_t flags, uint64_t offset, uint32_t length);
    void (*on_file_response)(void* user_data, uint32_t stream_id, int32_t ok,
                             const uint8_t* data, uint32_t length);
    /* Never called with this FreeRDP (no Entra ID sign-in); kept so the table keeps its shape. */
    char* (*on_access_token)(void* user_data, const char* scope, const char* req_cnf);
    /* BGRA pixels, rows without padding; NULL with 0 x 0 hides the pointer, NULL with -1 x -1
     * asks for the default one. */
    void (*on_pointer)(void* user_data, const uint8_t* pixels, int32_t width, int32_t height,
                       int32_t hotspot_x, int32_t hotspot_y);
} KolvenmarkRDPCallbacks;

typedef struct KolvenmarkRDPSession KolvenmarkRDPSession;

KolvenmarkRDPSession* kolvenmark_rdp_create(const KolvenmarkRDPConfig* config,
                                            const KolvenmarkRDPCallbacks* callbacks);
/* 0 started; -1 for a NULL or running session; else the thread-creation error. */
int32_t kolvenmark_rdp_start(KolvenmarkRDPSession* session);
int32_t kolvenmark_rdp_stop(KolvenmarkRDPSession* session);
void kolvenmark_rdp_destroy(KolvenmarkRDPSession* session);

void kolvenmark_rdp_send_key(KolvenmarkRDPSession* session, int32_t down, uint32_t scancode);
void kolvenmark_rdp_send_mouse(KolvenmarkRDPSession* session, uint16_t flags, uint16_t x, uint16_t y);
void kolvenmark_rdp_request_resize(KolvenmarkRDPSession* session, uint32_t width, uint32_t height);
/* 1 copied (BGRX, X byte 0xFF, rows packed), -1 size only (NULL destination or too small),
 * 0 no picture yet. */
int32_t kolvenmark_rdp_copy_frame(KolvenmarkRDPSession* session, void* destination, size_t capacity,
                                  int32_t* width, int32_t* height);

typedef struct KolvenmarkRDPRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} KolvenmarkRDPRect;

/* kolvenmark_rdp_copy_frame for the pixels inside the given areas only (clipped to the picture):
 * the rest of the destination keeps what it held. For a caller that keeps its picture up to date
 * from the areas reported through on_frame. All areas are copied under one lock, so together they
 * show one state of the picture. No areas: nothing is copied, 1 still tells the size. */
int32_t kolvenmark_rdp_copy_frame_areas(KolvenmarkRDPSession* session, void* destination, size_t capacity,
                                        const KolvenmarkRDPRect* areas, int32_t count, int32_t* width,
                                        int32_t* height);

/* Clipboard. An announce of more than 64 formats is ignored. */
void kolvenmark_rdp_clipboard_announce(KolvenmarkRDPSession* session, uint32_t count,
                                       const uint32_t* ids, const char* const* names);
void kolvenmark_rdp_clipboard_request_data(KolvenmarkRDPSession* session, uint32_t format_id);
void kolvenmark_rdp_clipboard_respond_data(KolvenmarkRDPSession* session, uint32_t format_id,
                                           int32_t ok, const void* data, uint32_t length);
void kolvenmark_rdp_clipboard_request_file(KolvenmarkRDPSession* session, uint32_t stream_id,
                                           uint32_t list_index, uint32_t flags, uint64_t offset,
                                           uint32_t length);
void kolvenmark_rdp_clipboard_respond_file(KolvenmarkRDPSession* session, uint32_t stream_id,
                                           int32_t ok, const void* data, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
