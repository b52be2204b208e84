// The one web context that every web view of the application shares: where the engine keeps the
// site's data (cookies, storage, cache) in the application's own folders, the asset scheme that
// serves the embedded launch pages, the web-process extension, the media settings for calls, and
// the spell checker.
// Created once on the main thread before the first window; lives until the process ends.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "platform/gobject.h"

namespace kelu::platform {

struct asset_scheme {
    std::string scheme;             // e.g. "kelu-app"; pages are <scheme>://app/<file>
    std::string resource_prefix;    // GResource folder holding the files, ending in "/"
    std::vector<std::string> files; // the only files served, as paths such as "/index.html"
};

struct web_context_options {
    std::string identifier; // names the data and cache folders
    asset_scheme assets;
    std::optional<std::filesystem::path> web_extensions_dir;
    // Development builds only: certificates (a PEM bundle) to accept for the hosts they name,
    // so tests and the demo can use a local HTTPS site. Product builds never set it.
    std::optional<std::filesystem::path> trusted_certificates;
    bool mock_capture_devices = false; // development builds only: fake camera and microphone
    // Development builds only: the engine's inspector ("Inspect Element" in the context menu).
    bool developer_extras = false;
    // The person's languages, most wanted first: pages read the first as navigator.language.
    std::vector<std::string> languages;
};

class web_window;

// A download the engine started for a page of one of the application's web views.
struct download_request {
    std::string uri;            // the URL the download fetches
    std::string suggested_name; // the file name the engine suggests (from the server or the URL)
    web_window* window;         // the window whose page started it; nullptr when none (any more)
};

// What happens to downloads, in the style of web_window_hooks. Main thread.
struct download_hooks {
    // Where the file goes: an absolute path that the hook has reserved by creating it (the engine
    // then writes over that file); nothing cancels the download.
    std::function<std::optional<std::string>(const download_request&)> destination;
    // The engine has made its own files for the destination and writes the download.
    std::function<void(const download_request&, const std::string& destination)> writing;
    // The download has ended: success, or a failure, a cancel or a body cut short. `destination`
    // is the path the hook chose (empty when it chose none).
    std::function<void(const download_request&, const std::string& destination, bool success)>
        finished;
};

// Creates the shared context. Fails with a readable text when the trusted certificates cannot be
// read.
std::expected<void, std::string> create_web_context(const web_context_options& options);

WebKitWebContext* web_context();

// Sets what happens to every download of every web view of the context. Main thread.
void set_download_hooks(download_hooks hooks);
// Starts a download of the application's own (site_probe), which the hooks never see. Main thread.
gobject_ptr<WebKitDownload> start_own_download(const std::string& uri);

// Checks the spelling in every editable field of every page against the dictionaries named (the
// enchant names of the installed hunspell dictionaries, such as "en_US"); the engine marks the
// misspelt words and offers its guesses in the context menu. Loading a dictionary keeps the main
// thread busy for tens of milliseconds and the process's memory a few megabytes larger. Main
// thread.
void enable_spell_checking(const std::vector<std::string>& dictionaries);

// Runs `first_use` once, the first time the person presses a key or a mouse button in a page of
// any window: what only matters to someone using a page (the spell checker) need not cost
// anything before. Main thread.
void when_pages_first_used(std::function<void()> first_use);
// Called by the windows on each key or button press in their pages. Main thread.
void note_page_used();

// The settings every web view starts from (user agent and media switches are set on copies).
const web_context_options& web_context_settings();

} // namespace kelu::platform
