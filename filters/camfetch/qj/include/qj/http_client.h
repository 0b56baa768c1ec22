// The camera reader's HTTP client: a probe that keeps the answer open, whole-body GETs, and a
// receive thread that hands a long body to a callback in chunks.
#pragma once

#include <string>

#include "qj/operation_result.h"

namespace QJ {

struct HTTPResponseInfo {
  std::string version = "HTTP/1.1";
  int statusCode = 200;
  std::u16string reason = u"OK";
  std::string contentType = "text/html";
  std::string contentEncoding = "gzip";
  std::string connection = "close";
  int contentLength = 0;  // -1 when the answer gives none
  std::string body;
};

class InterfaceHTTPClientCallback {
 public:
  virtual ~InterfaceHTTPClientCallback() = default;
  // The body ended, failed or was stopped; called once per receive thread, on that thread.
  virtual void OnRecvFinish() = 0;
  virtual void OnRecv(const unsigned char* bytes, int count) = 0;
};

struct HTTPClientSettings {
  std::u16string userName;
  std::u16string password;
  InterfaceHTTPClientCallback* callback = nullptr;  // not owned
  // Bounds on every wait and every body read into memory.
  unsigned connectTimeoutMs = 5000;
  unsigned receiveTimeoutMs = 10000;
  size_t maxBodyBytes = 0x800000;
  unsigned bodyDeadlineMs = 15000;
};

class InterfaceHTTPClient {
 public:
  virtual HTTPClientSettings& GetSettings() = 0;
  virtual OperationResult GetHost(HTTPResponseInfo& response, const std::u16string& host, int port,
                                  const std::u16string& path) = 0;
  virtual OperationResult GetURL(HTTPResponseInfo& response, const std::u16string& url) = 0;
  virtual OperationResult RequestStreamHost(const std::u16string& host, int port,
                                            const std::u16string& path) = 0;
  virtual OperationResult RequestStreamURL(const std::u16string& url) = 0;
  virtual OperationResult ProbeHost(HTTPResponseInfo& response, const std::u16string& host, int port,
                                    const std::u16string& path) = 0;
  virtual OperationResult ProbeURL(HTTPResponseInfo& response, const std::u16string& url) = 0;
  virtual OperationResult ReadBodyHost(std::string& body, const std::u16string& host, int port,
                                       const std::u16string& path) = 0;
  virtual OperationResult ReadBodyURL(std::string& body, const std::u16string& url) = 0;
  virtual OperationResult StreamHost(const std::u16string& host, int port, const std::u16string& path) = 0;
  virtual OperationResult StreamURL(const std::u16string& url) = 0;
  // Breaks any request or read in progress, from any thread; the client is then closed.
  virtual void Abort() = 0;
  // Stops and joins the receive thread; must not run on it.
  virtual ~InterfaceHTTPClient() = default;
};

class InterfaceHTTPClientFactory {
 public:
  virtual InterfaceHTTPClient* Create() = 0;
  virtual void Destroy(InterfaceHTTPClient*& client) = 0;
  virtual ~InterfaceHTTPClientFactory() = default;
};

}  // namespace QJ
