// The viewer's video shaders: one NV12 picture (R8 luma, R8G8 chroma) as Rec. 709
// limited-range RGB, sampled only inside the picture's part of the planes.
cbuffer Picture : register(b0) {
  float2 scale;       // picture / plane
  float2 luma_max;    // the largest luma coordinate sampled
  float2 chroma_max;  // the largest chroma coordinate sampled
  float2 unused;
};

struct VertexOut {
  float4 position : SV_Position;
  float2 t : TEXCOORD;
};

// No vertex input: three vertices make one triangle covering the viewport, t 0..1 across it.
VertexOut vs_main(uint i : SV_VertexID) {
  VertexOut o;
  o.t = float2((i * 2) & 2, i & 2);
  o.position = float4(2.0 * o.t.x - 1.0, 1.0 - 2.0 * o.t.y, 0.0, 1.0);
  return o;
}

Texture2D luma : register(t0);
Texture2D chroma : register(t1);
SamplerState linear_clamp : register(s0);

float4 ps_main(VertexOut input) : SV_Target {
  float2 u = input.t * scale;
  float y = luma.Sample(linear_clamp, min(u, luma_max)).r - 16.0 / 255.0;
  float2 c = chroma.Sample(linear_clamp, min(u, chroma_max)).rg - 128.0 / 255.0;
  float r = 1.16438 * y + 1.79274 * c.y;
  float g = 1.16438 * y - 0.213221 * c.x - 0.532882 * c.y;
  float b = 1.16438 * y + 2.1124 * c.x;
  return float4(saturate(float3(r, g, b)), 1.0);
}
