#pragma once
// The one event-loop thread that runs the program's own HTTP transfers.
#include <curl/curl.h>

#include <functional>
#include <string>
#include <string_view>

// Every HTTP transfer of the program's own clients (REST calls, uploads) runs
// on one event-loop thread driving libcurl's multi interface: a transfer that
// stalls holds no thread, so it cannot delay any other work.
namespace nb::http {

// Called once on the loop thread when a transfer ends (CURLE_OK or its
// failure; CURLE_ABORTED_BY_CALLBACK after cancel()). The easy handle is still
// valid for curl_easy_getinfo and is cleaned up right after. Must not block.
using Done = std::function<void(CURL* easy, CURLcode result)>;

// Takes ownership of a configured easy handle and starts it. A non-empty key
// lets cancel() end it; keys are the caller's and should be unique.
void start(CURL* easy, Done done, std::string cancel_key = {});

// Ends the transfer started under `key`, if it is still running.
// True when one was found.
bool cancel(const std::string& key);

void global_init();

// A new easy handle with what every client here sets: libcurl's global set-up
// done first, its error text into `errbuf` (CURL_ERROR_SIZE bytes), no signals,
// http and https only. nullptr when libcurl cannot make one.
CURL* new_easy(char* errbuf);

// Trusts only the roots of `pem`: no system bundle, no system folder. The bytes
// must outlive the transfer.
void trust_only(CURL* easy, std::string_view pem);

}  // namespace nb::http
