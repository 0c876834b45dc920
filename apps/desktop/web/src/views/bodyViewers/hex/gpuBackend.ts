/// <reference types="@webgpu/types" />
// Draws the glyph instances in one instanced pass on the GPU: each instance is a rectangle
// whose colour is its background blended towards its foreground by the atlas coverage.
import type { DrawBackend } from "./canvasBackend";
import type { GlyphAtlas } from "./glyphAtlas";
import type { Rgba } from "./hexTheme";
import { INSTANCE_FLOATS } from "./hexModel";

const SHADER = /* wgsl */ `
struct Screen { size: vec2f };
@group(0) @binding(0) var<uniform> screen: Screen;
@group(0) @binding(1) var atlas: texture_2d<f32>;
@group(0) @binding(2) var atlasSampler: sampler;

struct Instance {
  @location(0) rect: vec4f,
  @location(1) uv: vec4f,
  @location(2) fg: vec4f,
  @location(3) bg: vec4f,
};
struct Varyings {
  @builtin(position) position: vec4f,
  @location(0) uv: vec2f,
  @location(1) fg: vec4f,
  @location(2) bg: vec4f,
};

@vertex
fn vertexMain(@builtin(vertex_index) corner: u32, instance: Instance) -> Varyings {
  var corners = array<vec2f, 6>(vec2f(0, 0), vec2f(1, 0), vec2f(0, 1), vec2f(0, 1), vec2f(1, 0), vec2f(1, 1));
  let unit = corners[corner];
  let pixel = instance.rect.xy + unit * instance.rect.zw;
  var out: Varyings;
  out.position = vec4f(pixel.x / screen.size.x * 2.0 - 1.0, 1.0 - pixel.y / screen.size.y * 2.0, 0.0, 1.0);
  out.uv = mix(instance.uv.xy, instance.uv.zw, unit);
  out.fg = instance.fg;
  out.bg = instance.bg;
  return out;
}

@fragment
fn fragmentMain(in: Varyings) -> @location(0) vec4f {
  let coverage = textureSample(atlas, atlasSampler, in.uv).a * in.fg.a;
  return vec4f(mix(in.bg.rgb, in.fg.rgb, coverage), max(in.bg.a, coverage));
}
`;

export const WEBGPU_MISSING_MESSAGE = [
  "WebGPU 不可用。请确保:",
  "1. 浏览器或 WebView 支持 WebGPU（Chromium 113 及以上）；",
  "2. 已启用硬件加速，且显卡驱动可用；",
  "3. 在不默认开启 WebGPU 的环境中，通过 --enable-unsafe-webgpu 或 chrome://flags 中的 WebGPU 选项启用。",
].join("\n");

export const WEBGPU_ADAPTER_MESSAGE = [
  "无法获取 WebGPU 适配器。可能的原因:",
  "1. 显卡或驱动不受支持，或处于黑名单中；",
  "2. 硬件加速已关闭；",
  "3. 运行在无 GPU 的虚拟机或远程桌面中。",
  "可尝试更新显卡驱动、开启硬件加速，或使用 --ignore-gpu-blocklist 启动。",
].join("\n");

export const WEBGPU_CONTEXT_MESSAGE = "Failed to get 'webgpu' context from OffscreenCanvas.";

export class GpuBackend implements DrawBackend {
  readonly name = "webgpu";
  private instanceBuffer?: GPUBuffer;
  private capacity = 0;
  private bindGroup?: GPUBindGroup;

  private constructor(
    private readonly canvas: OffscreenCanvas,
    private readonly device: GPUDevice,
    private readonly context: GPUCanvasContext,
    private readonly pipeline: GPURenderPipeline,
    private readonly uniform: GPUBuffer,
    private readonly sampler: GPUSampler,
  ) {}

  /** The backend, or the text of why the GPU cannot draw here. */
  static async create(canvas: OffscreenCanvas): Promise<GpuBackend | string> {
    const gpu = (globalThis.navigator as Navigator | undefined)?.gpu;
    if (!gpu) return WEBGPU_MISSING_MESSAGE;
    const adapter = await gpu.requestAdapter({ powerPreference: "high-performance" }).catch(() => null);
    if (!adapter) return WEBGPU_ADAPTER_MESSAGE;
    const device = await adapter.requestDevice();
    const context = canvas.getContext("webgpu");
    if (!context) return WEBGPU_CONTEXT_MESSAGE;
    const format = gpu.getPreferredCanvasFormat();
    context.configure({ device, format, alphaMode: "opaque" });
    const module = device.createShaderModule({ code: SHADER });
    const attributes: GPUVertexAttribute[] = [0, 1, 2, 3].map((location) => ({ shaderLocation: location, offset: location * 16, format: "float32x4" }));
    const pipeline = device.createRenderPipeline({
      layout: "auto",
      vertex: { module, entryPoint: "vertexMain", buffers: [{ arrayStride: INSTANCE_FLOATS * 4, stepMode: "instance", attributes }] },
      fragment: { module, entryPoint: "fragmentMain", targets: [{ format }] },
      primitive: { topology: "triangle-list" },
    });
    const uniform = device.createBuffer({ size: 16, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
    const sampler = device.createSampler({ magFilter: "nearest", minFilter: "nearest" });
    return new GpuBackend(canvas, device, context, pipeline, uniform, sampler);
  }

  setAtlas(atlas: GlyphAtlas): void {
    const texture = this.device.createTexture({
      size: [atlas.canvas.width, atlas.canvas.height],
      format: "rgba8unorm",
      usage: GPUTextureUsage.TEXTURE_BINDING | GPUTextureUsage.COPY_DST | GPUTextureUsage.RENDER_ATTACHMENT,
    });
    this.device.queue.copyExternalImageToTexture({ source: atlas.canvas }, { texture }, [atlas.canvas.width, atlas.canvas.height]);
    this.bindGroup = this.device.createBindGroup({
      layout: this.pipeline.getBindGroupLayout(0),
      entries: [
        { binding: 0, resource: { buffer: this.uniform } },
        { binding: 1, resource: texture.createView() },
        { binding: 2, resource: this.sampler },
      ],
    });
  }

  resize(width: number, height: number): void {
    this.canvas.width = width;
    this.canvas.height = height;
  }

  draw(instances: Float32Array, count: number, _glyphs: Uint8Array, background: Rgba): void {
    if (!this.bindGroup) return;
    if (count > this.capacity) {
      this.instanceBuffer?.destroy();
      this.capacity = Math.max(count, this.capacity * 2, 2048);
      this.instanceBuffer = this.device.createBuffer({ size: this.capacity * INSTANCE_FLOATS * 4, usage: GPUBufferUsage.VERTEX | GPUBufferUsage.COPY_DST });
    }
    this.device.queue.writeBuffer(this.uniform, 0, new Float32Array([this.canvas.width, this.canvas.height, 0, 0]));
    if (count > 0) this.device.queue.writeBuffer(this.instanceBuffer!, 0, instances.buffer, instances.byteOffset, count * INSTANCE_FLOATS * 4);
    const encoder = this.device.createCommandEncoder();
    const pass = encoder.beginRenderPass({
      colorAttachments: [
        {
          view: this.context.getCurrentTexture().createView(),
          clearValue: { r: background[0], g: background[1], b: background[2], a: background[3] },
          loadOp: "clear",
          storeOp: "store",
        },
      ],
    });
    if (count > 0) {
      pass.setPipeline(this.pipeline);
      pass.setBindGroup(0, this.bindGroup);
      pass.setVertexBuffer(0, this.instanceBuffer!);
      pass.draw(6, count);
    }
    pass.end();
    this.device.queue.submit([encoder.finish()]);
  }
}
