// The page's origin: requests under the shell's own scheme are answered from the asset table,
// with every response header set here.
#include "platform/shell/asset_server.h"
#include "platform/shell/shell_internal.h"

namespace qn {
namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::vector<std::uint8_t> body,
             const std::vector<std::pair<std::string, std::string>>& headers) {
  const gsize size = body.size();
  auto* heap = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                             [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                             heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<WebShell::Impl*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string path = percent_decode(raw_path ? raw_path : "");
  auto served = serve_asset(impl->context->assets, impl->context->config.csp, path);
  if (!served) {
    const std::string text = "Not Found";
    respond(request, 404, "Not Found", std::vector<std::uint8_t>(text.begin(), text.end()),
            {{"Content-Type", "text/plain; charset=utf-8"}});
    return;
  }
  respond(request, 200, "OK", std::move(served->body), served->headers);
}

}  // namespace

void register_page_scheme(WebShell::Impl& impl, WebKitWebContext* context) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &impl, nullptr);
  // Secure and CORS-enabled, so that the page is a secure origin and its own requests are
  // same-origin; never "local", which would cut it off from itself.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qn
