/*
 * Turns a form page's httpRequest arguments into an NZAPIRequest and queues it on an
 * NZAPITransport built from the Options. Bad URLs or headers are refused with an immediate reply.
 * When the transport finishes, the operation becomes the four reply arguments: the body as UTF-8
 * text or null, the status and header JSON only when a status arrived, and the error text or null.
 * Time-outs are clamped by timeoutSecFor.
 */
#include "overlays/FormPageHTTPClient.h"

#include <algorithm>

#include "cloud/NZAPIOperation.h"
#include "cloud/NZAPIRequest.h"
#include "cloud/NZAPITransport.h"
#include "platform/Base64.h"
#include "platform/Log.h"

namespace {

// A header name is a token; a value holds no line break (no header injection).
bool isHeaderName(const std::string& name) {
  // The excluded set removes controls, space, DEL and the separator characters, so only token
  // characters remain; for example "X-Token" passes, while "X Token" and "X:Y" fail.
  if (name.empty()) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return c > 32 && c < 127 && c != ':' && c != '(' && c != ')' && c != '"' && c != ',' && c != ';' &&
           c != '<' && c != '>' && c != '@' && c != '[' && c != ']' && c != '\\' && c != '/' && c != '?' &&
           c != '=' && c != '{' && c != '}';
  });
}

bool isHeaderValue(const std::string& value) {
  // The length 3 keeps the NUL in the set; the literal alone would stop at it.
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Checks each lead byte and that it is followed by its continuation bytes; C0, C1 and F5 and above
// are refused as lead bytes.
bool isValidUTF8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    // For a lead needing `extra` continuation bytes, text[i + extra] is the last one and must lie
    // inside the text. For example, a lone 0xC3 at the end has i + 1 == size and fails.
    if (i + extra >= text.size() && extra > 0) {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += extra + 1;
  }
  return true;
}

nlohmann::json replyArguments(nlohmann::json body, nlohmann::json status, nlohmann::json headers,
                              nlohmann::json error) {
  // This order is what the page's callback receives: body, status, headers, error.
  return nlohmann::json::array({std::move(body), std::move(status), std::move(headers), std::move(error)});
}

}  // namespace

FormPageHTTPClient::FormPageHTTPClient() : FormPageHTTPClient(Options{}) {}

// The transport gets the same default time-out and answer size limit, so answers longer than
// maxBodyBytes fail there.
FormPageHTTPClient::FormPageHTTPClient(Options options) : options_(options) {
  NZAPITransport::Options transport;
  transport.defaultTimeoutSec = options_.defaultTimeoutSec;
  transport.maxBodyBytes = options_.maxBodyBytes;
  transport_ = std::make_unique<NZAPITransport>(transport);
}

FormPageHTTPClient::~FormPageHTTPClient() = default;

double FormPageHTTPClient::timeoutSecFor(int64_t timeoutMs) const {
  // For example, 2500 ms gives 2.5 s, 900000 ms is cut to maxTimeoutSec (300 s by default), and 0
  // or a negative value gives the default.
  if (timeoutMs <= 0) {
    return options_.defaultTimeoutSec;
  }
  return std::min(static_cast<double>(timeoutMs) / 1000.0, options_.maxTimeoutSec);
}

void FormPageHTTPClient::httpRequest(const std::optional<std::string>& url, const std::optional<std::string>& method,
                                     const std::optional<std::string>& headers,
                                     const std::optional<std::string>& body, int64_t timeoutMs, Reply reply) {
  if (!url || url->empty()) {
    if (reply) {
      reply(replyArguments(nullptr, -1, nullptr, kInvalidURL));
    }
    return;
  }
  NZAPIRequest request;
  request.responseKind = NZAPIRequest::ResponseKind::Data;
  request.url = *url;
  if (request.url.rfind("http://", 0) != 0 && request.url.rfind("https://", 0) != 0) {
    request.url = "http://" + request.url;
  }
  // Any method other than exactly "POST" leaves the request's method unset and attaches no body.
  if (method && *method == "POST") {
    request.method = "POST";
    if (body) {
      // The page sends its body as Base64; text that fails to decode sends the POST with an empty
      // body rather than refusing it.
      if (auto bytes = Base64::decode(*body)) {
        request.body.assign(bytes->begin(), bytes->end());
      } else {
        HXLogWarning("Form page request: the body is not Base64; sent without a body");
      }
    }
  }
  if (headers) {
    // The non-throwing parse returns a discarded value on bad JSON instead of throwing.
    const auto fields = nlohmann::json::parse(*headers, nullptr, false);
    bool valid = !fields.is_discarded() && fields.is_object();
    if (valid) {
      for (const auto& [name, value] : fields.items()) {
        // Non-string values are sent as their JSON text; for example 5 becomes "5" and true
        // becomes "true".
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        // One bad field refuses the whole request, and headers already added go with it because
        // the request is never sent.
        if (!isHeaderName(name) || !isHeaderValue(text)) {
          valid = false;
          break;
        }
        request.headers.emplace_back(name, text);
      }
    }
    if (!valid) {
      if (reply) {
        reply(replyArguments(nullptr, -1, nullptr, kInvalidHeaders));
      }
      return;
    }
  }
  request.timeoutSec = timeoutSecFor(timeoutMs);
  auto operation = std::make_shared<NZAPIOperation>(std::move(request));
  // The reply is moved into the completion, which runs when the transport finishes the operation.
  transport_->enqueue(operation, [reply = std::move(reply)](const std::shared_ptr<NZAPIOperation>& op) {
    if (!reply) {
      return;
    }
    const long status = op->statusCode();
    nlohmann::json fields = nullptr;
    // A status of 0 or less means no response arrived, so the status and headers are sent as null.
    if (status > 0) {
      fields = nlohmann::json::object();
      for (const auto& [name, value] : op->responseHeaders()) {
        fields[name] = value;
      }
    }
    const nlohmann::json headerText =
        fields.is_null() ? nlohmann::json(nullptr)
                         : nlohmann::json(fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const nlohmann::json statusValue = status > 0 ? nlohmann::json(status) : nlohmann::json(nullptr);
    // On an error the body is dropped, but any status and headers that arrived are still sent.
    if (const auto error = op->error()) {
      reply(replyArguments(nullptr, statusValue, headerText, error->localizedDescription));
      return;
    }
    std::string data = op->responseData();
    const nlohmann::json bodyValue =
        data.empty() || !isValidUTF8(data) ? nlohmann::json(nullptr) : nlohmann::json(std::move(data));
    reply(replyArguments(bodyValue, statusValue, headerText, nullptr));
  });
}
