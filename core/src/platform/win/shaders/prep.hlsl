// The host's prep pass: the desktop copy, turned back by the monitor's rotation, HDR brought
// down to SDR, the pointer blended in, as Rec. 709 limited-range NV12 (the Y plane through
// ps_y, the half-size UV plane through ps_uv). Texels are read whole with Load: no sampler.
// Kept to the HLSL subset Wine's compiler takes: no ternary operator, no calls to functions
// of our own, no exp, exp2 or step, and no loop around the colour macro (Wine miscompiled it).
cbuffer Prep : register(b0) {
  int2 out_size;     // output width and height
  int rotation;      // quarter turns 0..3
  int hdr;           // 1: the desktop is linear light, 1.0 = 80 nits
  float white;       // SDR white as a multiple of 80 nits
  int cursor_on;
  int2 cursor_pos;   // top-left of the pointer in output pixels
  int2 cursor_size;
  int2 unused;
};

Texture2D<float4> desktop : register(t0);
Texture2D<float4> cursor_blend : register(t1);
Texture2D<float4> cursor_xor : register(t2);

struct VertexOut {
  float4 position : SV_Position;
  float2 t : TEXCOORD;
};

// No vertex input: three vertices make one triangle covering the target.
VertexOut vs_main(uint i : SV_VertexID) {
  VertexOut o;
  o.t = float2((i * 2) & 2, i & 2);
  o.position = float4(2.0 * o.t.x - 1.0, 1.0 - 2.0 * o.t.y, 0.0, 1.0);
  return o;
}

// The colour of output pixel P into C (float3), P clamped to the output so that odd sizes
// repeat their edge. A macro, as Wine's compiler cannot call functions of our own.
#define COLOR_AT(P, C)                                                                          \
  {                                                                                             \
    int2 p_ = clamp(P, int2(0, 0), out_size - int2(1, 1));                                      \
    int2 s_ = p_;                                                                               \
    if (rotation == 1) {                                                                        \
      s_ = int2(p_.y, out_size.x - 1 - p_.x);                                                   \
    }                                                                                           \
    if (rotation == 2) {                                                                        \
      s_ = out_size - int2(1, 1) - p_;                                                          \
    }                                                                                           \
    if (rotation == 3) {                                                                        \
      s_ = int2(out_size.y - 1 - p_.y, p_.x);                                                   \
    }                                                                                           \
    float3 c_ = desktop.Load(int3(s_, 0)).rgb;                                                  \
    if (hdr == 1) {                                                                             \
      c_ = max(c_, 0.0) / white;                                                                \
      c_ = min(c_, 0.8) + 0.2 * (1.0 - pow(float3(2.0, 2.0, 2.0), -7.2134752044448170 * max(c_ - 0.8, 0.0))); \
      float3 e_ = 1.055 * pow(c_, 1.0 / 2.4) - 0.055;                                           \
      if (c_.r <= 0.0031308) {                                                                  \
        e_.r = 12.92 * c_.r;                                                                    \
      }                                                                                         \
      if (c_.g <= 0.0031308) {                                                                  \
        e_.g = 12.92 * c_.g;                                                                    \
      }                                                                                         \
      if (c_.b <= 0.0031308) {                                                                  \
        e_.b = 12.92 * c_.b;                                                                    \
      }                                                                                         \
      c_ = e_;                                                                                  \
    }                                                                                           \
    if (cursor_on == 1) {                                                                       \
      int2 q_ = p_ - cursor_pos;                                                                \
      if (q_.x >= 0 && q_.y >= 0 && q_.x < cursor_size.x && q_.y < cursor_size.y) {            \
        float4 b_ = cursor_blend.Load(int3(q_, 0));                                             \
        float4 x_ = cursor_xor.Load(int3(q_, 0));                                               \
        c_ = c_ * (1.0 - b_.a) + b_.rgb;                                                        \
        if (x_.a > 0.5) {                                                                       \
          uint3 ci_ = (uint3)round(saturate(c_) * 255.0);                                       \
          uint3 xi_ = (uint3)round(x_.rgb * 255.0);                                             \
          c_ = (float3)(ci_ ^ xi_) / 255.0;                                                     \
        }                                                                                       \
      }                                                                                         \
    }                                                                                           \
    C = saturate(c_);                                                                           \
  }

float ps_y(VertexOut input) : SV_Target {
  int2 p = int2(input.position.xy);
  float3 c;
  COLOR_AT(p, c);
  return 219.0 / 255.0 * dot(c, float3(0.2126, 0.7152, 0.0722)) + 16.0 / 255.0;
}

float2 ps_uv(VertexOut input) : SV_Target {
  int2 p = int2(input.position.xy) * 2;
  float3 c0;
  float3 c1;
  float3 c2;
  float3 c3;
  COLOR_AT(p, c0);
  COLOR_AT(p + int2(1, 0), c1);
  COLOR_AT(p + int2(0, 1), c2);
  COLOR_AT(p + int2(1, 1), c3);
  float3 a = (c0 + c1 + c2 + c3) * 0.25;
  float y = dot(a, float3(0.2126, 0.7152, 0.0722));
  return float2(0.473394811 * (a.b - y) + 128.0 / 255.0, 0.557805002 * (a.r - y) + 128.0 / 255.0);
}
