/*
 * Each medium registers itself with its environment on construction, under a name the environment
 * returns. On destruction it cancels its pending task and unregisters. lookupByName and close(env,
 * name) reach objects through that registry.
 */
#include "live/medium.h"

namespace live {

Medium::Medium(UsageEnvironment& env) : fEnviron(env), fMediumName(env.registerMedium(this)) {}

Medium::~Medium() {
  fEnviron.taskScheduler().unscheduleDelayedTask(fNextTask);
  fEnviron.unregisterMedium(fMediumName);
}

Boolean Medium::lookupByName(UsageEnvironment& env, char const* mediumName, Medium*& resultMedium) {
  resultMedium = mediumName ? env.lookupMedium(mediumName) : nullptr;
  // On failure the message reads "Medium <name> does not exist", with "(null)" in place of a null
  // name.
  if (!resultMedium) env.setResultMsg("Medium ", mediumName ? mediumName : "(null)");
  if (!resultMedium) env.appendToResultMsg(" does not exist");
  return resultMedium != nullptr;
}

void Medium::close(UsageEnvironment& env, char const* mediumName) {
  Medium* medium = nullptr;
  if (lookupByName(env, mediumName, medium)) delete medium;
}

void Medium::close(Medium* medium) {
  delete medium;
}

}  // namespace live
