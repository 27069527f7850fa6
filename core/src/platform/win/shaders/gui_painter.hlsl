// The GUI painter's shaders: ImGui's vertices in points, straight-alpha colours.
cbuffer Screen : register(b0) {
  float2 screen;  // the render target's size in points
  float2 unused;
};

struct VertexIn {
  float2 position : POSITION;
  float2 texcoord : TEXCOORD;
  float4 color : COLOR;
};

struct VertexOut {
  float4 position : SV_Position;
  float2 texcoord : TEXCOORD;
  float4 color : COLOR;
};

VertexOut vs_main(VertexIn input) {
  VertexOut output;
  output.position = float4(2.0 * input.position.x / screen.x - 1.0, 1.0 - 2.0 * input.position.y / screen.y, 0.0, 1.0);
  output.texcoord = input.texcoord;
  output.color = input.color;
  return output;
}

Texture2D image : register(t0);
SamplerState image_sampler : register(s0);

float4 ps_main(VertexOut input) : SV_Target {
  return image.Sample(image_sampler, input.texcoord) * input.color;
}
