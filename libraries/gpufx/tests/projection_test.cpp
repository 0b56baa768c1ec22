// The 360-degree projection: its settings and camera, and the views it draws of panoramas whose
// colours say where each pixel came from.
#include <gpufx/directx_filters.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "projection_kernels.h"
#include "projection_pipeline.h"

namespace {

using directx_filters::projection_pipeline;

// A pipeline on a device of its own, for its settings and constant block.
struct Pipeline {
  com::ComPtr<ID3D11ComputeDevice> device;
  std::unique_ptr<projection_pipeline> p;
  Pipeline() {
    directx_filters::register_projection_kernels();
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                device.GetAddressOf(), nullptr, static_cast<ID3D11ComputeContext**>(nullptr)),
              S_OK);
    p = std::make_unique<projection_pipeline>(device.Get(), 17);
  }
};

TEST(ProjectionSettings, AnglesKeepTheirSignModulo360AndTheViewIsClamped) {
  struct Case {
    float yaw, fov, want_yaw, want_fov;
  };
  const Case cases[] = {{370, 80, 10, 80},        {-10, 0, -10, 20}, {-370, 10, -10, 20},
                        {720.5f, 179, 0.5f, 150}, {0, NAN, 0, 20},   {359, 150, 359, 150},
                        {45, 20, 45, 20}};
  Pipeline pipeline;
  projection_pipeline& p = *pipeline.p;
  for (const auto& c : cases) {
    p.set(64, 32, c.yaw, 0, 0, c.fov);
    EXPECT_NEAR(p.yaw(), c.want_yaw, 1e-4) << c.yaw;
    EXPECT_EQ(p.fov(), c.want_fov) << c.fov;
  }
}

// A non-finite angle is no angle: the view looks as it would with 0, never a black frame.
TEST(ProjectionSettings, NonFiniteAnglesAreTakenAsZero) {
  Pipeline pipeline;
  projection_pipeline& p = *pipeline.p;
  p.set(64, 32, 30, 10, 5, 80);
  const auto turned = p.constants();
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    p.set(64, 32, bad, bad, bad, 80);
    EXPECT_EQ(p.yaw(), 0.0f) << bad;
    p.set(64, 32, 0, 0, 0, 80);
    const auto straight = p.constants();
    p.set(64, 32, bad, bad, bad, 80);
    EXPECT_EQ(p.constants(), straight) << bad;
    p.set(64, 32, 30, bad, 5, 80);
    p.set(64, 32, 30, 10, 5, 80);
    EXPECT_EQ(p.constants(), turned);
  }
}

// The camera's distance behind the centre is float 62 of the block (negative). Up to 90 degrees the
// camera stays at the centre; from there it moves back linearly, reaching at 150 degrees the distance
// at which the view's corner rays just touch the sphere.
TEST(ProjectionSettings, TheCameraMovesBackOnlyForViewsWiderThan90Degrees) {
  Pipeline pipeline;
  projection_pipeline& p = *pipeline.p;
  const double aspect = 2.0;
  struct Case {
    float fov;
    double share;  // of the distance at which the corners touch
  };
  for (const Case c : {Case{20, 0}, Case{80, 0}, Case{90, 0}, Case{120, 0.5}, Case{150, 1}}) {
    p.set(64, 32, 0, 0, 0, c.fov);
    const auto block = p.constants();
    const double tx = std::tan(c.fov * M_PI / 360);
    const double corner = std::atan(std::sqrt(tx * tx + (tx / aspect) * (tx / aspect)));
    EXPECT_NEAR(-block[62] * std::sin(corner), c.share, 1e-5) << c.fov;
    EXPECT_EQ(block[80], 1.0f);
    EXPECT_EQ(block[81], 1.0f);
  }
}

constexpr uint32_t kOutW = 32, kOutH = 16;

std::vector<uint8_t> Project(uint32_t in_w, uint32_t in_h, const std::vector<uint8_t>& in,
                             std::vector<filter_description> records) {
  std::vector<uint8_t> out(kOutW * kOutH * 3, 0xAB);
  EXPECT_EQ(DirectXFilters(in_w, in_h, kOutW, kOutH, records.data(), static_cast<uint32_t>(records.size()),
                           in.data(), out.data()),
            0);
  return out;
}

// An equirectangular panorama whose red is its u and green its v.
std::vector<uint8_t> Panorama() {
  std::vector<uint8_t> f(64 * 32 * 3);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = f.data() + (y * 64 + x) * 3;
      p[0] = 40;
      p[1] = static_cast<uint8_t>((y + 0.5) / 32 * 255);
      p[2] = static_cast<uint8_t>((x + 0.5) / 64 * 255);
    }
  return f;
}

// The mean of the four pixels around the centre of the view, as (red, green, blue).
std::array<double, 3> Centre(const std::vector<uint8_t>& out) {
  std::array<double, 3> sum{};
  for (uint32_t y = kOutH / 2 - 1; y <= kOutH / 2; ++y)
    for (uint32_t x = kOutW / 2 - 1; x <= kOutW / 2; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += out[(y * kOutW + x) * 3 + 2 - c] / 4.0;
  return sum;
}

TEST(EquirectangularView, YawTurnsTheCentreOfTheViewAlongThePanorama) {
  struct Case {
    float yaw, u;
  };
  const Case cases[] = {{0, 0.5f}, {90, 0.75f}, {270, 0.25f}, {-90, 0.25f}, {450, 0.75f}, {45, 0.625f}};
  const auto in = Panorama();
  for (const auto& c : cases) {
    const auto centre = Centre(Project(64, 32, in, {{17, c.yaw, 0, 0, 80}}));
    EXPECT_NEAR(centre[0], c.u * 255, 3) << c.yaw;
    EXPECT_NEAR(centre[1], 127.5, 3) << c.yaw;
  }
}

TEST(EquirectangularView, EquivalentSettingsDrawTheSamePicture) {
  const auto in = Panorama();
  EXPECT_EQ(Project(64, 32, in, {{17, 370, 5, 0, 80}}), Project(64, 32, in, {{17, 10, 5, 0, 80}}));
  EXPECT_EQ(Project(64, 32, in, {{17, 0, 0, 0, 0}}), Project(64, 32, in, {{17, 0, 0, 0, 20}}));
  EXPECT_EQ(Project(64, 32, in, {{17, 0, 0, 0, 10}}), Project(64, 32, in, {{17, 0, 0, 0, 20}}));
  EXPECT_EQ(Project(64, 32, in, {{17, 0, 0, 0, 179}}), Project(64, 32, in, {{17, 0, 0, 0, 150}}));
  EXPECT_NE(Project(64, 32, in, {{17, 0, 0, 0, 100}}), Project(64, 32, in, {{17, 0, 0, 0, 80}}));
}

TEST(EquirectangularView, TheFieldOfViewReachesEveryEntryPoint) {
  const auto in = Panorama();
  const filter_description wide{17, 30, 10, 0, 100};
  const auto one_shot = Project(64, 32, in, {wide});
  std::vector<uint8_t> out(one_shot.size());
  ASSERT_EQ(DirectXFilters_InitializeDescription(64, 32, kOutW, kOutH, &wide, 1), 0);
  ASSERT_EQ(DirectXFilters_Transform(in.data(), out.data()), 0);
  EXPECT_EQ(out, one_shot);
  ASSERT_EQ(DirectXFilters_TransformFilterDescription(&wide, 1, in.data(), out.data()), 0);
  EXPECT_EQ(out, one_shot);
  ASSERT_EQ(DirectXFilters_Shutdown(), 0);
  void* handle = DirectXFilters_InitializeHandleDescription(64, 32, kOutW, kOutH, &wide, 1);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(DirectXFilters_TransformHandle(handle, in.data(), out.data()), 0);
  EXPECT_EQ(out, one_shot);
  ASSERT_EQ(DirectXFilters_TransformHandleDescription(handle, &wide, 1, in.data(), out.data()), 0);
  EXPECT_EQ(out, one_shot);
  EXPECT_EQ(DirectXFilters_ShutdownHandle(handle), 0);
}

// A handle keeps where each pixel samples between frames: a view changed between two frames, by any
// setting, must be drawn anew.
TEST(EquirectangularView, AHandleDrawsEachFrameWithThatFramesView) {
  const auto in = Panorama();
  const filter_description views[] = {{17, 30, 10, 0, 90}, {17, 30, 10, 5, 90}, {17, 30, 10, 5, 120},
                                      {17, 30, 10, 0, 90}, {18, 30, 10, 0, 90}, {17, 31, 10, 0, 90}};
  void* handle = DirectXFilters_InitializeHandleDescription(64, 32, kOutW, kOutH, &views[0], 1);
  ASSERT_NE(handle, nullptr);
  std::vector<uint8_t> out(kOutW * kOutH * 3);
  for (const auto& view : views) {
    ASSERT_EQ(DirectXFilters_TransformHandleDescription(handle, &view, 1, in.data(), out.data()), 0);
    EXPECT_EQ(out, Project(64, 32, in, {view}))
        << view.type << " " << view.p0 << " " << view.p2 << " " << view.p3;
  }
  EXPECT_EQ(DirectXFilters_ShutdownHandle(handle), 0);
}

TEST(EquirectangularView, NonFiniteAnglesDrawTheStraightView) {
  const auto in = Panorama();
  const auto straight = Project(64, 32, in, {{17, 0, 0, 0, 80}});
  EXPECT_EQ(Project(64, 32, in, {{17, NAN, NAN, NAN, 80}}), straight);
  EXPECT_EQ(Project(64, 32, in, {{17, INFINITY, -INFINITY, NAN, 80}}), straight);
}

TEST(EquirectangularView, OnlyAFirstRecordProjectsAndEffectsMayFollowIt) {
  const auto in = Panorama();
  const filter_description view{17, 20, 0, 0, 90}, invert{6, 0, 0, 0, 0};
  auto inverted = Project(64, 32, in, {view});
  for (auto& b : inverted) b = static_cast<uint8_t>(255 - b);
  EXPECT_EQ(Project(64, 32, in, {view, invert}), inverted);

  std::vector<uint8_t> a(64 * 32 * 3), b(64 * 32 * 3);
  ASSERT_EQ(DirectXFilters(64, 32, 64, 32, std::vector<filter_description>{invert, view}.data(), 2, in.data(),
                           a.data()),
            0);
  ASSERT_EQ(DirectXFilters(64, 32, 64, 32, &invert, 1, in.data(), b.data()), 0);
  EXPECT_EQ(a, b) << "a projection after the first record is skipped";
}

// A cube map of 8 × 8-pixel faces in a 3 × 2 grid, each face one colour: top row -x, +z, +x, bottom
// row -y, -z, +y.
std::vector<uint8_t> CubeMap() {
  static const uint8_t kColours[6][3] = {{10, 20, 200}, {200, 10, 20}, {20, 200, 10},
                                         {100, 100, 0}, {0, 100, 100}, {100, 0, 100}};
  std::vector<uint8_t> f(24 * 16 * 3);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 24; ++x)
      for (int c = 0; c < 3; ++c) f[(y * 24 + x) * 3 + c] = kColours[(y / 8) * 3 + x / 8][c];
  return f;
}

TEST(CubeMapView, TheCentreOfTheViewShowsTheFaceItLooksAt) {
  struct Case {
    const char* face;
    float yaw, pitch;
    uint8_t blue, green, red;
  };
  const Case cases[] = {
      {"-x", 0, 0, 10, 20, 200},  {"+z", 270, 0, 200, 10, 20}, {"+x", 180, 0, 20, 200, 10},
      {"-z", 90, 0, 0, 100, 100}, {"-y", 90, 89, 100, 100, 0}, {"+y", 90, -89, 100, 0, 100},
  };
  const auto in = CubeMap();
  for (const auto& c : cases) {
    const auto out = Project(24, 16, in, {{18, c.yaw, c.pitch, 0, 40}});
    const uint8_t* p = out.data() + ((kOutH / 2) * kOutW + kOutW / 2) * 3;
    EXPECT_EQ(p[0], c.blue) << c.face;
    EXPECT_EQ(p[1], c.green) << c.face;
    EXPECT_EQ(p[2], c.red) << c.face;
  }
}

TEST(CubeMapView, LookingAlongPlusZSamplesTheMiddleOfTheTopMiddleFace) {
  // A cube map whose red is u and green v: the ray along +z lands at (0.5, 0.25).
  std::vector<uint8_t> in(48 * 32 * 3);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 48; ++x) {
      in[(y * 48 + x) * 3 + 1] = static_cast<uint8_t>((y + 0.5) / 32 * 255);
      in[(y * 48 + x) * 3 + 2] = static_cast<uint8_t>((x + 0.5) / 48 * 255);
    }
  const auto centre = Centre(Project(48, 32, in, {{18, 270, 0, 0, 60}}));
  EXPECT_NEAR(centre[0], 0.5 * 255, 3);
  EXPECT_NEAR(centre[1], 0.25 * 255, 3);
}

TEST(CubeMapView, NonFiniteAnglesDrawTheStraightView) {
  const auto in = CubeMap();
  EXPECT_EQ(Project(24, 16, in, {{18, NAN, 0, INFINITY, 60}}), Project(24, 16, in, {{18, 0, 0, 0, 60}}));
}

}  // namespace
