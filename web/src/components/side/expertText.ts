// Chinese labels of expert-option enum values and help texts of expert options by their name.

import type { AdvancedField } from "@/api/types";

const ENUM_ZH: Record<string, string> = {
  zero_shot: "零样本", cross_lingual: "跨语言", instruct: "指令模式", instruct_tts: "指令合成",
  instruction_tts: "指令合成", default: "默认", tag_aware: "标签感知", japanese: "日文",
  endline: "换行", native: "原生", f16: "FP16", f32: "FP32", bf16: "BF16", q8_0: "Q8_0",
  base: "基础", on: "开", off: "关", cpu: "CPU", tts: "语音合成", asr: "语音识别",
  understand: "理解", voice_design: "声音设计", text_to_audio: "文生音频", tts_clone: "语音克隆",
  tts_interleave: "交错合成", euler: "欧拉", rk4: "四阶龙格库塔", midpoint: "中点",
  alternating: "交替", eager: "即时", stateless: "无状态", flash_attention: "闪存注意力",
  flash: "闪存", tied: "绑定", tiered: "分层", joint: "联合", independent: "独立",
  double: "双倍", fixed: "固定", grow: "增长", auto: "自动", same: "相同", happy: "开心",
  sad: "悲伤", angry: "愤怒", fearful: "恐惧", surprised: "惊讶", disgusted: "厌恶",
  neutral: "中性", semantic_edit: "语义编辑", acoustic_edit: "声学编辑", continuation: "续写",
  edit: "编辑", word_budget: "词预算",
};

const HELP_ZH: Record<string, string> = {
  temperature: "采样温度。越高生成越随机、越多样；越低越确定、越保守。",
  top_p: "核采样阈值：只在累计概率达到该值的候选中采样，越小越保守。",
  top_k: "只在概率最高的 K 个候选中采样，越小越保守；0 表示不限制。",
  min_p: "最小概率阈值：概率低于最高候选该比例的词不参与采样。",
  repetition_penalty: "重复惩罚，大于 1 时抑制重复片段，过大可能影响自然度。",
  repetition_window: "重复惩罚回看的长度（步数）。",
  seed: "随机种子。固定种子可复现生成结果；设为 -1 或留空表示每次随机。",
  do_sample: "是否采样生成；关闭时按概率最高的结果确定性生成。",
  num_beams: "束搜索宽度，越大越稳但越慢；1 表示不用束搜索。",
  num_inference_steps: "扩散/流匹配的推理步数，越多越精细但越慢。",
  cfg_strength: "无分类器引导强度，越大越贴合条件，过大可能失真。",
  guidance_scale: "引导强度，越大越贴合文本与音色条件，过大可能失真。",
  guidance_rescale: "引导结果的重缩放系数，用于缓解强引导带来的失真。",
  flow_guidance_scale: "流匹配阶段的引导强度。",
  text_guidance_scale: "文本条件的引导强度，越大越贴合文本内容。",
  speaker_guidance_scale: "说话人条件的引导强度，越大越贴近参考音色。",
  spatio_temporal_guidance_scale: "时空引导强度，影响节奏与连贯性。",
  caption_guidance_scale: "描述文本（caption）的引导强度。",
  feat_scale: "声学特征的缩放系数。",
  speaker_scale: "说话人特征的缩放系数，越大音色越接近参考。",
  speaker_kv_scale: "说话人注意力键值的缩放系数。",
  depth_temperature: "深度解码器（逐层码本）的采样温度。",
  sway_sampling_coef: "摆动采样系数，调整推理步的时间分布。",
  vocoder_merge_steps: "声码器合并步数。",
  variation: "生成变化程度，越大越多样。",
  duration_variation: "时长的随机变化程度。",
  duration_scale: "时长缩放：大于 1 变慢，小于 1 变快。",
  speed: "语速倍率：大于 1 变快，小于 1 变慢。",
  speaking_rate: "说话速率。",
  t_shift: "时间步偏移，调整采样在噪声早期或后期的侧重。",
  max_tokens: "最多生成的 token 数，限制输出长度。",
  max_new_tokens: "最多新生成的 token 数，限制输出长度。",
  max_new_text_tokens: "最多新生成的文本 token 数。",
  max_new_audio_steps: "最多新生成的音频步数。",
  max_input_tokens: "输入 token 数上限，超出部分会被截断。",
  min_tokens: "最少生成的 token 数。",
  min_new_audio_steps: "最少生成的音频步数。",
  max_seconds: "输出音频的最长时长（秒）。",
  max_duration_sec: "输出音频的最长时长（秒）。",
  min_duration_sec: "输出音频的最短时长（秒）。",
  min_seconds: "输出音频的最短时长（秒）。",
  duration_sec: "指定输出音频的时长（秒）。",
  text_chunk_size: "文本分块大小，长文本按此切分后逐块生成。",
  text_chunk_mode: "文本分块方式。",
  text_top_k: "文本解码的 Top-K。",
  text_temperature: "文本解码的采样温度。",
  guidance_interval: "施加引导的区间。",
  guidance_min_t: "施加引导的最小时间步。",
  guidance_max_t: "施加引导的最大时间步。",
  guidance_mode: "引导方式。",
  reference_text: "参考音频对应的文字。",
  reference_duration_sec: "截取参考音频的时长（秒）。",
  ref_seconds: "使用参考音频的时长（秒）。",
  reference_language: "参考音频的语言。",
  multi_reference_cond: "多段参考音频的条件组合方式。",
  no_ref: "不使用参考音频。",
  target_voice: "目标音色。",
  voice_id: "音色 ID。",
  source_audio: "源音频（编辑或续写时使用）。",
  source_text: "源音频对应的文字。",
  target_text: "目标文字（编辑后的内容）。",
  prompt_text: "提示文本。",
  system_prompt: "系统提示词，设定模型的整体行为。",
  negative_prompt: "反向提示词：希望避免的特征。",
  instruction: "指令文本，用自然语言描述想要的效果。",
  instruct: "指令文本，用自然语言描述想要的效果。",
  lang: "语言。",
  language: "语言。",
  phonemes: "直接给出音素序列。",
  emotion: "情感。",
  dialect: "方言。",
  variant: "模型变体。",
  reference_cache_slots: "参考音频缓存槽位数。",
  speaker_cache_slots: "说话人特征缓存槽位数。",
  emotion_cache_slots: "情感特征缓存槽位数。",
  prompt_cache_slots: "提示缓存槽位数。",
  voice_prompt_cache_slots: "音色提示缓存槽位数。",
  mem_saver: "显存紧缩模式，每次请求后释放缓存计算图以降低峰值显存。",
  aggressive_mem_saver: "更激进的显存紧缩模式，峰值显存更低但更慢。",
  weight_type: "权重的数值类型。",
  conv_weight_type: "卷积层权重的数值类型。",
  template_name: "提示模板名称。",
  attention: "注意力实现方式。",
  chunk_strategy: "分块策略。",
  sampler_mode: "采样器模式。",
  target_rms: "目标响度（RMS），用于输出音量归一化。",
  eos_bias: "结束符偏置，越大越早结束。",
  return_timestamps: "是否返回时间戳。",
  pre_tail_tokens: "结尾前保留的 token 数。",
  trim_tail: "裁掉结尾的静音或杂音。",
  cross_fade_duration_sec: "分段拼接时的交叉淡化时长（秒）。",
  edge_fade_duration_sec: "首尾淡入淡出时长（秒）。",
  stop_threshold: "停止判定阈值。",
  truncation_factor: "截断系数。",
  retry_badcase: "流式异常时自动重试（部分模型必带）。",
  retry_badcase_max_times: "异常重试的最多次数。",
  retry_badcase_ratio_threshold: "判定为异常的比例阈值。",
  stream_frames_per_event: "流式输出时每个事件携带的帧数。",
};

/** An enum value as shown: its Chinese label in "zh-CN", else unchanged. */
export function enumLabel(value: unknown, uiLanguage: string): string {
  const text = value === null || value === undefined ? "" : String(value);
  return uiLanguage === "zh-CN" ? (ENUM_ZH[text] ?? text) : text;
}

/** The help text of a field. */
export function helpText(field: Pick<AdvancedField, "key" | "desc" | "label">, uiLanguage: string): string {
  if (field.desc) return field.desc;
  if (uiLanguage === "zh-CN") {
    const bare = field.key.slice(field.key.lastIndexOf(".") + 1);
    if (HELP_ZH[bare]) return HELP_ZH[bare];
    if (bare.endsWith("_graph_arena_mb")) {
      return "运行时计算图竞技场（内存池）大小，单位 MiB，用于复用计算图、降低重复分配开销。";
    }
    if (bare.endsWith("_weight_context_mb")) {
      return "权重加载上下文大小，单位 MiB，决定权重一次性映射进内存的预算。";
    }
  }
  return field.label || field.key;
}

export const HELP_KEY_COUNT = Object.keys(HELP_ZH).length;
export const ENUM_LABEL_COUNT = Object.keys(ENUM_ZH).length;

const ACRONYMS = new Set(["cfg", "rms", "eos", "mb", "id", "asr", "tts", "kv", "sec", "ms"]);
const HAN = /\p{Script=Han}/u;

/** The option's bare name as English words: "guidance_scale" reads "Guidance scale". */
export function humanizedName(key: string): string {
  const bare = key.slice(key.lastIndexOf(".") + 1);
  const words = bare
    .split(/[_\-\s]+/)
    .filter(Boolean)
    .map((word) => (ACRONYMS.has(word.toLowerCase()) ? word.toUpperCase() : word.toLowerCase()));
  if (words.length === 0) return key;
  const [first, ...rest] = words;
  return [first.charAt(0).toUpperCase() + first.slice(1), ...rest].join(" ");
}

/** The field's label: the manifest's own, or in English its name as words when that is Chinese. */
export function fieldLabel(field: Pick<AdvancedField, "key" | "label">, uiLanguage: string): string {
  const label = field.label || "";
  if (uiLanguage === "en-US" && (label === "" || HAN.test(label))) return humanizedName(field.key);
  return label || field.key;
}

/**
 * The help text as shown: the field's own `desc` in whatever language; without one, in English
 * a Chinese label gives way to the option's name in words.
 */
export function helpTextFor(field: Pick<AdvancedField, "key" | "desc" | "label">, uiLanguage: string): string {
  const text = helpText(field, uiLanguage);
  if (field.desc) return text;
  return uiLanguage === "en-US" && HAN.test(text) ? fieldLabel(field, uiLanguage) : text;
}
