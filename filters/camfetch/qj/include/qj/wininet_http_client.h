// The HTTP client over WinINet.
#pragma once

#include <atomic>
#include <mutex>

#include <windows.h>
#include <wininet.h>

#include "qj/http_client.h"

namespace QJ {

class WININETHTTPClient : public InterfaceHTTPClient {
 public:
  WININETHTTPClient();
  ~WININETHTTPClient() override;
  WININETHTTPClient(const WININETHTTPClient&) = delete;
  WININETHTTPClient& operator=(const WININETHTTPClient&) = delete;

  HTTPClientSettings& GetSettings() override { return settings_; }
  OperationResult GetHost(HTTPResponseInfo& response, const std::u16string& host, int port,
                          const std::u16string& path) override;
  OperationResult GetURL(HTTPResponseInfo& response, const std::u16string& url) override;
  OperationResult RequestStreamHost(const std::u16string& host, int port,
                                    const std::u16string& path) override;
  OperationResult RequestStreamURL(const std::u16string& url) override;
  OperationResult ProbeHost(HTTPResponseInfo& response, const std::u16string& host, int port,
                            const std::u16string& path) override;
  OperationResult ProbeURL(HTTPResponseInfo& response, const std::u16string& url) override;
  OperationResult ReadBodyHost(std::string& body, const std::u16string& host, int port,
                               const std::u16string& path) override;
  OperationResult ReadBodyURL(std::string& body, const std::u16string& url) override;
  OperationResult StreamHost(const std::u16string& host, int port, const std::u16string& path) override;
  OperationResult StreamURL(const std::u16string& url) override;
  void Abort() override;

  struct UrlParts {
    std::u16string host;
    int port = 80;
    std::u16string path;
    // Credentials written in the URL ("http://user:pass@host/..."); empty when there are none.
    std::u16string userName;
    std::u16string password;
  };
  // Host, port and credentials by the SHLWAPI URL parts, the path from the first '/' at or after
  // index 7.
  static UrlParts SplitUrl(const std::u16string& url);
  // RFC 3986 percent-decoding, the escapes read as UTF-8.
  static std::u16string PercentDecode(const std::u16string& text);

 private:
  enum class Form { Get, RequestStream, Probe };

  // Remembers the URL and its parts for the host forms that follow.
  UrlParts UseUrl(const std::u16string& url);
  OperationResult Request(Form form, HTTPResponseInfo& response, const std::u16string& host, int port,
                          const std::u16string& path);
  OperationResult ReadBody(std::string& body);
  OperationResult StartReceiveThread();
  void StopReceiveThread();
  void CloseHandles();
  static DWORD WINAPI ReceiveThread(LPVOID self);
  void Receive();

  HTTPClientSettings settings_;
  std::u16string url_;
  std::u16string host_;
  std::u16string url_user_;
  std::u16string url_password_;
  std::u16string path_;
  std::mutex handles_mutex_;  // guards the three handles against Abort from another thread
  HINTERNET internet_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<bool> stop_{true};
  std::atomic<bool> aborted_{false};
  CRITICAL_SECTION lock_;  // thread start and stop
};

class WININETHTTPClientFactory : public InterfaceHTTPClientFactory {
 public:
  InterfaceHTTPClient* Create() override;
  void Destroy(InterfaceHTTPClient*& client) override;
};

}  // namespace QJ
