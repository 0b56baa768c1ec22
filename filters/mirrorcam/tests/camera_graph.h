// A graph of the camera source and a checking renderer in this process, with a registry store and
// object names of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_filters.h"
#include "vcamera_source.h"

namespace mirrorcam_test {

class CameraGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string prefix = "mccam" + std::to_string(getpid()) + "_" + name + "_";
    setenv("PLATFORM_OBJECT_PREFIX", prefix.c_str(), 1);
    char pattern[] = "/tmp/mirrorcam_camera_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("PLATFORM_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (control_) control_->Stop();
    control_ = nullptr;
    pin_ = nullptr;
    camera_ = nullptr;
    renderer_filter_ = nullptr;
    graph_ = nullptr;
    unsetenv("PLATFORM_REGISTRY_DIR");
    std::filesystem::remove_all(dir_);
  }

  // The camera (made now, so that it reads the registry as it stands) and a renderer taking
  // YUY2 of any size, both in a new graph, not connected.
  void MakeGraph() {
    graph_ = NewGraph();
    ASSERT_TRUE(graph_);
    HRESULT hr = S_OK;
    source_ =
        static_cast<mirrorcam::CVCameraSource*>(mirrorcam::CVCameraSource::CreateInstance(nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
    camera_ = AsFilter(source_);
    renderer_ = new CheckingRenderer(0, 0, &hr);
    renderer_filter_ = AsFilter(renderer_);
    ASSERT_EQ(graph_->AddFilter(camera_.Get(), u"Camera"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer_filter_.Get(), u"Checker"), S_OK);
    pin_ = FirstPin(camera_.Get(), PINDIR_OUTPUT);
    config_ = Query<IAMStreamConfig>(pin_.Get());
    control_ = Query<IMediaControl>(graph_.Get());
    ASSERT_TRUE(pin_ && config_ && control_);
  }

  HRESULT Connect() {
    return graph_->ConnectDirect(pin_.Get(), FirstPin(renderer_filter_.Get(), PINDIR_INPUT).Get(), nullptr);
  }

  CMediaType ConnectionType() {
    CMediaType mt;
    pin_->ConnectionMediaType(&mt);
    return mt;
  }

  std::filesystem::path dir_;
  com::ComPtr<IGraphBuilder> graph_;
  mirrorcam::CVCameraSource* source_ = nullptr;
  com::ComPtr<IBaseFilter> camera_;
  CheckingRenderer* renderer_ = nullptr;
  com::ComPtr<IBaseFilter> renderer_filter_;
  com::ComPtr<IPin> pin_;
  com::ComPtr<IAMStreamConfig> config_;
  com::ComPtr<IMediaControl> control_;
};

inline const BITMAPINFOHEADER& HeaderOf(const AM_MEDIA_TYPE& mt) {
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
}

}  // namespace mirrorcam_test
