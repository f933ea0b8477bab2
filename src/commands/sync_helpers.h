#pragma once
// Uploads and device identity for the sync engine.
#include "common/app_handle.h"
#include "common/command.h"

namespace nb::commands {

CommandResult get_file_size(const std::string& path);
CommandResult get_device_fingerprint();
// Uploads run on the HTTP loop: the async forms return at once and settle
// `done` from the loop thread; the plain forms wait for the result.
void upload_file_to_url_async(const std::string& url, const std::string& data_base64, const std::string& content_type,
                              Responder done);
void upload_file_from_path_async(AppHandle& app, const std::string& item_id, const std::string& path,
                                 const std::string& url, const std::string& content_type, Responder done);
CommandResult upload_file_to_url(const std::string& url, const std::string& data_base64,
                                 const std::string& content_type);
CommandResult upload_file_from_path(AppHandle& app, const std::string& item_id, const std::string& path,
                                    const std::string& url, const std::string& content_type);

}  // namespace nb::commands
