#include "codec/g726_audio_decoder.h"

#include <cstdlib>

#include "codec/g711.h"

namespace QJ {
namespace {

// Per-rate tables of G.726, indexed by the code's magnitude index: log-domain inverse quantizer
// output, scale-factor multiplier W and speed-control value F; and the quantizer decision levels.
struct RateTables {
  const int* dqln;
  const int* w;
  const int* f;
  const int* decision;
  int decisions;
};

constexpr int kDqln40[16] = {-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566};
constexpr int kW40[16] = {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696};
constexpr int kF40[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6};
constexpr int kDecision40[15] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};

constexpr int kDqln32[8] = {-2048, 4, 135, 213, 273, 323, 373, 425};
constexpr int kW32[8] = {-12, 18, 41, 64, 112, 198, 355, 1122};
constexpr int kF32[8] = {0, 0, 0, 1, 1, 1, 3, 7};
constexpr int kDecision32[7] = {-124, 80, 178, 246, 300, 349, 400};

constexpr int kDqln24[4] = {-2048, 135, 273, 373};
constexpr int kW24[4] = {-4, 30, 137, 582};
constexpr int kF24[4] = {0, 1, 2, 7};
constexpr int kDecision24[3] = {8, 218, 331};

constexpr int kDqln16[2] = {116, 365};
constexpr int kW16[2] = {-22, 439};
constexpr int kF16[2] = {0, 7};
constexpr int kDecision16[1] = {261};

const RateTables& TablesFor(int bits) {
  static const RateTables t40{kDqln40, kW40, kF40, kDecision40, 15};
  static const RateTables t32{kDqln32, kW32, kF32, kDecision32, 7};
  static const RateTables t24{kDqln24, kW24, kF24, kDecision24, 3};
  static const RateTables t16{kDqln16, kW16, kF16, kDecision16, 1};
  switch (bits) {
    case 5:
      return t40;
    case 4:
      return t32;
    case 3:
      return t24;
    default:
      return t16;
  }
}

// Sign-extends the low `width` bits of v.
int SignExtend(int v, int width) {
  const int m = 1 << (width - 1);
  v &= (1 << width) - 1;
  return (v ^ m) - m;
}

// Number of significant bits of a non-negative magnitude (0 for 0).
int BitLength(int mag) {
  int e = 0;
  while (mag >> e) ++e;
  return e;
}

// The Recommendation's 11-bit floating format: sign, 4-bit exponent, 6-bit mantissa.
int ToFloat(int sign, int mag) {
  const int exp = BitLength(mag);
  const int mant = mag == 0 ? 32 : (mag << 6) >> exp;
  return (sign << 10) + (exp << 6) + mant;
}

// Product of a 16-bit predictor coefficient and a floating-format signal (FMULT).
int FloatMultiply(int an, int srn) {
  const int ans = (an >> 15) & 1;
  const int anmag = ans ? (16384 - (an >> 2)) & 8191 : an >> 2;
  const int anexp = BitLength(anmag);
  const int anmant = anmag == 0 ? 32 : (anmag << 6) >> anexp;
  const int srs = (srn >> 10) & 1;
  const int srexp = (srn >> 6) & 15;
  const int srmant = srn & 63;
  const int wans = srs ^ ans;
  const int wanexp = srexp + anexp;
  const int wanmant = ((srmant * anmant) + 48) >> 4;
  const int wanmag =
      wanexp <= 26 ? (wanmant << 7) >> (26 - wanexp) : ((wanmant << 7) << (wanexp - 26)) & 32767;
  return wans ? (65536 - wanmag) & 65535 : wanmag;
}

}  // namespace

G726Decoder::G726Decoder(Output output, int bits)
    : output_(output),
      bits_(bits < 2   ? 2
            : bits > 5 ? 5
                       : bits) {}

int G726Decoder::QuantizeDifference(int dln, int ds) const {
  const RateTables& t = TablesFor(bits_);
  int i = 0;
  while (i < t.decisions && dln >= t.decision[i]) ++i;
  const int max_code = (1 << bits_) - 1;
  if (bits_ == 2) return ds ? max_code - i : i;
  if (ds) return max_code - i;
  // The positive zero level is not used: it is sent as the negative one.
  return i == 0 ? max_code : i;
}

int G726Decoder::Compress(int sr) const {
  const int is = (sr >> 15) & 1;
  const int im = is ? (65536 - sr) & 32767 : sr;
  if (output_ == Output::ALaw) {
    // A-law takes the one's complement of negative values: -1 shares the step of 0.
    int mag = is && im > 0 ? im - 1 : im;
    if (mag > 8191) mag = 8191;
    int ix = mag >> 2;
    if (ix > 15) {
      int exponent = 1;
      while (ix > 31) {
        ix >>= 1;
        ++exponent;
      }
      ix -= 16;
      ix += exponent << 4;
    }
    if (!is) ix |= 0x80;
    return ix ^ 0x55;
  }
  int biased = im + 33;
  if (biased > 0x1FFF) biased = 0x1FFF;
  int segment = 1;
  for (int i = biased >> 6; i != 0; i >>= 1) ++segment;
  int code = ((8 - segment) << 4) | (0x0F - ((biased >> segment) & 0x0F));
  if (!is) code |= 0x80;
  return code;
}

int G726Decoder::Synchronise(int code, int sp, int se, int y) const {
  // Re-quantize the difference between the PCM value and the estimate; nudge the PCM code one step
  // when it would not give back the received code, so that tandem codings do not drift.
  const int slx = output_ == Output::ALaw ? G711::ALawDecode(static_cast<unsigned char>(sp)) >> 2
                                          : G711::ULawDecode(static_cast<unsigned char>(sp)) >> 2;
  const int d = (slx - SignExtend(se, 15)) & 65535;
  const int ds = (d >> 15) & 1;
  const int dqm = ds ? (65536 - d) & 32767 : d;
  const int exp = dqm == 0 ? 0 : BitLength(dqm) - 1;
  const int mant = ((dqm << 7) >> exp) & 127;
  const int dl = (exp << 7) + mant;
  const int dln = SignExtend(dl - (y >> 2), 12);
  const int id = QuantizeDifference(dln, ds);
  if (id == code) return sp;
  const int sign_bit = 1 << (bits_ - 1);
  const int order_id = id ^ sign_bit;
  const int order_i = code ^ sign_bit;
  const bool up = order_id < order_i;  // the PCM value re-quantizes too low: next higher code

  if (output_ == Output::ALaw) {
    // Position on a monotonic scale of A-law levels: -128..-1 negative, 0..127 positive.
    const int x = sp ^ 0x55;
    int level = (x & 0x80) ? (x & 0x7F) : -1 - (x & 0x7F);
    level += up ? 1 : -1;
    if (level > 127) level = 127;
    if (level < -128) level = -128;
    return (level >= 0 ? 0x80 | level : (-1 - level)) ^ 0x55;
  }
  // u-law steps move through the codes; a step away from either zero skips the other zero.
  if (up) {
    if (sp & 0x80) return sp == 0x80 ? sp : sp - 1;
    return sp == 0x7F ? 0xFE : sp + 1;
  }
  if (sp & 0x80) return sp == 0xFF ? 0x7E : sp + 1;
  return sp == 0x00 ? sp : sp - 1;
}

int G726Decoder::DecodeCode(int code) {
  const RateTables& t = TablesFor(bits_);
  const int sign_bit = 1 << (bits_ - 1);
  code &= (1 << bits_) - 1;

  // Signal estimate from the six zeros and two poles.
  int sezi = 0;
  for (int n = 0; n < 6; ++n) sezi += FloatMultiply(b_[n], dq_[n]);
  sezi &= 65535;
  const int sei = (sezi + FloatMultiply(a_[0], sr_[0]) + FloatMultiply(a_[1], sr_[1])) & 65535;
  const int sez = sezi >> 1;
  const int se = sei >> 1;

  // Quantizer scale factor, mixing the unlocked and locked factors by the speed control.
  const int al = ap_ >= 256 ? 64 : ap_ >> 2;
  const int dif = (yu_ + 16384 - (yl_ >> 6)) & 16383;
  const int difs = dif >> 13;
  const int difm = difs ? (16384 - dif) & 8191 : dif;
  const int prodm = (difm * al) >> 6;
  const int prod = difs ? (16384 - prodm) & 16383 : prodm;
  const int y = ((yl_ >> 6) + prod) & 8191;

  // Inverse quantizer.
  const int dqs = (code & sign_bit) ? 1 : 0;
  const int mag_index = (bits_ == 2) ? (dqs ? 3 - code : code) : (dqs ? (2 * sign_bit - 1) - code : code);
  const int dqln = t.dqln[mag_index];
  const int dql = (dqln + (y >> 2)) & 4095;
  const int dex = (dql >> 7) & 15;
  const int dqt = 128 + (dql & 127);
  const int dqmag = (dql >> 11) ? 0 : (dqt << 7) >> (14 - dex);

  // Reconstructed signal and partial signal.
  const int dqi = dqs ? (65536 - dqmag) & 65535 : dqmag;
  const int se16 = SignExtend(se, 15) & 65535;
  const int sr = (dqi + se16) & 65535;
  const int sez16 = SignExtend(sez, 15) & 65535;
  const int dqsez = (dqi + sez16) & 65535;
  const int pk0 = dqsez >> 15;
  const int sigpk = dqsez == 0 ? 1 : 0;

  // Transition detection on the previous tone flag.
  const int ylint = yl_ >> 15;
  const int ylfrac = (yl_ >> 10) & 31;
  const int thr1 = (32 + ylfrac) << ylint;
  const int thr2 = ylint > 9 ? 31 << 10 : thr1;
  const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
  const int tr = (dqmag > dqthr && td_ == 1) ? 1 : 0;

  // Second pole coefficient.
  const int a1 = a_[0];
  const int a2 = a_[1];
  const int pks1 = pk0 ^ pk_[0];
  const int pks2 = pk0 ^ pk_[1];
  const int uga2a = pks2 ? 114688 : 16384;
  const int a1s = a1 >> 15;
  int fa1;
  if (a1s == 0) {
    fa1 = a1 <= 8191 ? a1 << 2 : 8191 << 2;
  } else {
    fa1 = a1 >= 57345 ? (a1 << 2) & 131071 : 24577 << 2;
  }
  const int fa = pks1 ? fa1 : (131072 - fa1) & 131071;
  const int uga2b = (uga2a + fa) & 131071;
  const int uga2s = uga2b >> 16;
  const int uga2 = sigpk ? 0 : (uga2s ? (uga2b >> 7) + 64512 : uga2b >> 7);
  const int a2s = a2 >> 15;
  const int ula2 = a2s ? (65536 - ((a2 >> 7) + 65024)) & 65535 : (65536 - (a2 >> 7)) & 65535;
  const int ua2 = (uga2 + ula2) & 65535;
  int a2p = (a2 + ua2) & 65535;
  if (a2p >= 32768 && a2p < 53248) a2p = 53248;
  if (a2p > 12288 && a2p < 32768) a2p = 12288;

  // First pole coefficient, limited by the second.
  const int uga1 = sigpk ? 0 : (pks1 ? 65344 : 192);
  const int ula1 = a1s ? (65536 - ((a1 >> 8) + 65280)) & 65535 : (65536 - (a1 >> 8)) & 65535;
  const int ua1 = (uga1 + ula1) & 65535;
  const int a1t = SignExtend((a1 + ua1) & 65535, 16);
  const int a1ul = SignExtend((15360 + 65536 - a2p) & 65535, 16);
  const int a1ll = SignExtend((a2p + 65536 - 15360) & 65535, 16);
  int a1p = a1t > a1ul ? a1ul : a1t < a1ll ? a1ll : a1t;
  a1p &= 65535;

  // Zero coefficients.
  int bp[6];
  for (int n = 0; n < 6; ++n) {
    const int bn = b_[n];
    const int dqns = (dq_[n] >> 10) & 1;
    const int ugb = dqmag == 0 ? 0 : ((dqs ^ dqns) ? 65408 : 128);
    const int bns = bn >> 15;
    int ulb;
    if (bits_ == 5) {
      ulb = bns ? (65536 - ((bn >> 9) + 65408)) & 65535 : (65536 - (bn >> 9)) & 65535;
    } else {
      ulb = bns ? (65536 - ((bn >> 8) + 65280)) & 65535 : (65536 - (bn >> 8)) & 65535;
    }
    bp[n] = (bn + ((ugb + ulb) & 65535)) & 65535;
  }

  // Tone detection.
  const int tdp = (a2p >= 32768 && a2p < 53760) ? 1 : 0;
  const int tdr = tr ? 0 : tdp;

  // Scale factors.
  const int wi = t.w[mag_index] & 4095;
  {
    const int d = ((wi << 5) + 131072 - y) & 131071;
    const int ds = d >> 16;
    const int dsx = ds ? (d >> 5) + 4096 : d >> 5;
    int yut = (y + dsx) & 8191;
    if (yut < 544) yut = 544;
    if (yut > 5120) yut = 5120;
    yu_ = yut;
    const int d2 = (yu_ + ((1048576 - yl_) >> 6)) & 16383;
    const int ds2 = d2 >> 13;
    const int dsx2 = ds2 ? d2 + 507904 : d2;
    yl_ = (yl_ + dsx2) & 524287;
  }

  // Speed control.
  const int fi = t.f[mag_index];
  {
    const int d = ((fi << 9) + 8192 - dms_) & 8191;
    const int ds = d >> 12;
    const int dsx = ds ? (d >> 5) + 3840 : d >> 5;
    dms_ = (dsx + dms_) & 4095;
    const int d2 = ((fi << 11) + 32768 - dml_) & 32767;
    const int ds2 = d2 >> 14;
    const int dsx2 = ds2 ? (d2 >> 7) + 16128 : d2 >> 7;
    dml_ = (dsx2 + dml_) & 16383;
    const int d3 = ((dms_ << 2) + 32768 - dml_) & 32767;
    const int ds3 = d3 >> 14;
    const int dm3 = ds3 ? (32768 - d3) & 16383 : d3;
    const int dthr = dml_ >> 3;
    const int ax = (y >= 1536 && dm3 < dthr && tdp == 0) ? 0 : 1;
    const int d4 = ((ax << 9) + 2048 - ap_) & 2047;
    const int ds4 = d4 >> 10;
    const int dsx4 = ds4 ? (d4 >> 4) + 896 : d4 >> 4;
    const int app = (dsx4 + ap_) & 1023;
    ap_ = tr ? 256 : app;
  }

  // Predictor coefficients and delay lines.
  if (tr) {
    a_[0] = a_[1] = 0;
    for (int& b : b_) b = 0;
  } else {
    a_[0] = a1p;
    a_[1] = a2p;
    for (int n = 0; n < 6; ++n) b_[n] = bp[n];
  }
  for (int n = 5; n > 0; --n) dq_[n] = dq_[n - 1];
  dq_[0] = ToFloat(dqs, dqmag);
  sr_[1] = sr_[0];
  {
    const int srs = sr >> 15;
    const int srmag = srs ? (65536 - sr) & 32767 : sr;
    sr_[0] = ToFloat(srs, srmag);
  }
  pk_[1] = pk_[0];
  pk_[0] = pk0;
  td_ = tdr;

  if (output_ == Output::Linear) {
    int s = SignExtend(sr, 16);
    if (s > 8191) s = 8191;
    if (s < -8192) s = -8192;
    return s * 4;
  }
  const int sp = Compress(sr);
  return Synchronise(code, sp, se, y);
}

}  // namespace QJ
