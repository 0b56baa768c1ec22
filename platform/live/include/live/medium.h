// Base of every named object of the library; objects are destroyed through Medium::close,
// which also removes them from their environment's registry.
#pragma once

#include <string>

#include "live/usage_environment.h"

namespace live {

class Medium {
 public:
  static Boolean lookupByName(UsageEnvironment& env, char const* mediumName, Medium*& resultMedium);
  static void close(UsageEnvironment& env, char const* mediumName);
  static void close(Medium* medium);  // null is ignored

  UsageEnvironment& envir() const { return fEnviron; }
  char const* name() const { return fMediumName.c_str(); }

  virtual Boolean isSource() const { return false; }
  virtual Boolean isSink() const { return false; }
  virtual Boolean isRTCPInstance() const { return false; }
  virtual Boolean isRTSPServer() const { return false; }
  virtual Boolean isServerMediaSession() const { return false; }

  Medium(Medium const&) = delete;
  Medium& operator=(Medium const&) = delete;

 protected:
  explicit Medium(UsageEnvironment& env);
  virtual ~Medium();

  TaskToken& nextTask() { return fNextTask; }

 private:
  UsageEnvironment& fEnviron;
  std::string fMediumName;
  TaskToken fNextTask = nullptr;
};

}  // namespace live
