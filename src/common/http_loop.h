#pragma once
#include <curl/curl.h>

#include <functional>
#include <string>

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

}  // namespace nb::http
