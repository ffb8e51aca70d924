// A URL value made of its components (scheme, user, password, host, port, path,
// query items), with class helpers that add, find and append query parameters.
// A plain value: not shared between threads without copying.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct Curl_URL;

class HXUrl {
 public:
  // The components of `text`; a text that does not parse leaves them empty, and
  // every getter then answers nullopt.
  explicit HXUrl(std::string_view text);
  // "<protocol>://<address>/<streamName>".
  HXUrl(std::string_view protocol, std::string_view address, std::string_view streamName);
  // "<address>/<streamName>", or the address alone when the stream name is empty.
  HXUrl(std::string_view fullAddress, std::string_view streamName);
  ~HXUrl();
  HXUrl(const HXUrl& other);
  HXUrl& operator=(const HXUrl& other);
  HXUrl(HXUrl&&) noexcept;
  HXUrl& operator=(HXUrl&&) noexcept;

  bool isValid() const { return static_cast<bool>(comp_); }
  // The full text, or nullopt.
  std::optional<std::string> absoluteUrlString() const;
  std::optional<std::string> url() const { return absoluteUrlString(); }

  std::optional<std::string> protocol() const;
  void setProtocol(std::string_view scheme);
  std::optional<int> port() const;
  void setPort(std::optional<int> port);
  std::optional<std::string> host() const;
  std::optional<std::string> path() const;
  std::optional<std::string> query() const;
  std::optional<std::string> user() const;
  std::optional<std::string> password() const;

  // Appends one query item per entry of `params` (name = key, value = the entry's
  // text) after the existing items, escaping them.
  void applyParams(const nlohmann::json& params);

  // `text` with `params` applied, as full text; nullopt when `text` does not parse.
  static std::optional<std::string> urlString(std::string_view text, const nlohmann::json& params);
  // The value of the first query item named `key` (ignoring case), or nullopt.
  static std::optional<std::string> urlStringFindKey(std::string_view text, std::string_view key);
  // "<url>?<parameter>" or, when the URL already has a "?", "<url>&<parameter>".
  static std::string appendToUrl(std::string_view url, std::string_view parameter);
  // "<key>=<value>", not escaped.
  static std::string paramaterKey(std::string_view key, std::string_view value);

  // What a log may show of an address, read by the same parser that connects (so that
  // "rtmp:/user:pw@host" and "rtmp:///user:pw@host" lose their user information too).
  // `UserInfo` hides user and password; `UserInfoAndKey` also hides every path
  // component after the first (the stream key) and the query. A text without a scheme
  // (a local path) is answered unchanged; one with a scheme that does not parse is
  // hidden whole.
  enum class LogMask { UserInfo, UserInfoAndKey };
  static std::string maskedForLog(std::string_view text, LogMask mask = LogMask::UserInfo);
  // `text` (an error message about `url`) with the address and its password hidden.
  static std::string maskUserInfoIn(std::string_view text, std::string_view url);

 private:
  struct Free {
    void operator()(Curl_URL* u) const;
  };
  std::optional<std::string> part(int which, bool decode) const;
  std::unique_ptr<Curl_URL, Free> comp_;
};
