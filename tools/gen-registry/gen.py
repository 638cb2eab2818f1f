#!/usr/bin/env python3
"""Generates the packed model-family manifests and the server template.

Writes engines/registry/<family>.json for every family and
engines/server.template.json, then re-reads what it wrote and checks the
shipped totals. Standard library only; the output is deterministic.

Usage: python3 tools/gen-registry/gen.py
"""

import collections
import json
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ENGINES_DIR = os.path.join(ROOT, "engines")
REGISTRY_DIR = os.path.join(ENGINES_DIR, "registry")

# ---------------------------------------------------------------------------
# Expert options
# ---------------------------------------------------------------------------

NO_DESC = object()

LABELS = {
    "temperature": "采样温度",
    "top_p": "Top-P 核采样",
    "top_k": "Top-K 候选数",
    "min_p": "Min-P 阈值",
    "repetition_penalty": "重复惩罚",
    "repetition_window": "重复惩罚窗口",
    "seed": "随机种子",
    "do_sample": "启用随机采样",
    "num_beams": "束搜索宽度",
    "num_inference_steps": "推理步数",
    "cfg_strength": "CFG 强度",
    "guidance_scale": "CFG 强度",
    "guidance_rescale": "引导重缩放",
    "flow_guidance_scale": "流匹配引导强度",
    "text_guidance_scale": "文本引导强度",
    "speaker_guidance_scale": "说话人引导强度",
    "caption_guidance_scale": "描述引导强度",
    "feat_scale": "特征缩放",
    "speaker_scale": "说话人缩放",
    "speaker_kv_scale": "说话人 KV 缩放",
    "depth_temperature": "深度解码温度",
    "sway_sampling_coef": "Sway 采样系数",
    "vocoder_merge_steps": "声码器合并步数",
    "variation": "发音变化",
    "duration_variation": "时长变化",
    "duration_scale": "时长缩放",
    "speed": "语速倍率",
    "speaking_rate": "说话速率",
    "t_shift": "时间步偏移",
    "max_tokens": "最大生成 token",
    "max_new_tokens": "最大新增 token",
    "max_new_text_tokens": "最大新增文本 token",
    "max_new_audio_steps": "最大音频步数",
    "max_input_tokens": "最大输入词元数",
    "min_tokens": "最小生成 token",
    "min_new_audio_steps": "最小音频步数",
    "max_seconds": "最长时长（秒）",
    "max_duration_sec": "最长时长（秒）",
    "min_duration_sec": "最短时长（秒）",
    "min_seconds": "最短时长（秒）",
    "duration_sec": "目标时长（秒）",
    "text_chunk_size": "分块长度",
    "text_chunk_mode": "分块模式",
    "text_top_k": "文本 Top-K",
    "text_temperature": "文本采样温度",
    "guidance_interval": "引导间隔",
    "guidance_min_t": "引导起始时刻",
    "guidance_max_t": "引导结束时刻",
    "guidance_mode": "引导模式",
    "reference_text": "参考文本",
    "reference_duration_sec": "参考截取时长（秒）",
    "ref_seconds": "参考时长（秒）",
    "reference_language": "参考语言",
    "multi_reference_cond": "多参考条件",
    "no_ref": "不使用参考音频",
    "target_voice": "目标音色",
    "voice_id": "音色 ID",
    "prompt_text": "提示文本",
    "system_prompt": "系统提示词",
    "negative_prompt": "反向提示词",
    "instruction": "指令",
    "instruct": "指令",
    "lang": "语言",
    "language": "语言",
    "phonemes": "音素输入",
    "emotion": "情感",
    "dialect": "方言",
    "variant": "调度变体",
    "reference_cache_slots": "参考缓存槽",
    "speaker_cache_slots": "说话人缓存槽",
    "emotion_cache_slots": "情感缓存槽",
    "prompt_cache_slots": "提示缓存槽",
    "voice_prompt_cache_slots": "音色提示缓存槽",
    "mem_saver": "显存紧缩模式",
    "aggressive_mem_saver": "激进显存紧缩",
    "weight_type": "权重存储类型",
    "conv_weight_type": "卷积权重类型",
    "template_name": "对话模板",
    "attention": "注意力实现",
    "chunk_strategy": "分块策略",
    "sampler_mode": "采样器",
    "target_rms": "目标响度（RMS）",
    "eos_bias": "结束符偏置",
    "return_timestamps": "返回时间戳",
    "pre_tail_tokens": "尾部预留 token",
    "trim_tail": "裁剪尾部静音",
    "cross_fade_duration_sec": "交叉淡化时长（秒）",
    "edge_fade_duration_sec": "边缘淡化时长（秒）",
    "stop_threshold": "停止阈值",
    "truncation_factor": "截断系数",
    "retry_badcase": "异常自动重试",
    "retry_badcase_max_times": "最大重试次数",
    "retry_badcase_ratio_threshold": "异常判定长度比",
    "stream_frames_per_event": "每事件帧数",
    "normalize": "文本规范化",
    "denoise": "参考音频降噪",
    "load_denoiser": "加载降噪模型",
    "perf_mode": "注意力性能模式",
    "task": "任务类型",
    "mode": "推理模式",
    "kv_cache_type": "KV 缓存类型",
    "compute_type": "计算精度",
}

DESCS = {
    "temperature": "越高越随机多样，越低越稳定保守。",
    "top_p": "只在累计概率达到该值的候选中采样。",
    "top_k": "每步只在概率最高的 K 个候选中采样；0 表示不限制。",
    "min_p": "丢弃概率低于最高概率乘以该值的候选。",
    "repetition_penalty": "大于 1 时抑制重复片段，缓解复读与卡顿。",
    "repetition_window": "参与重复惩罚统计的最近 token 数。",
    "seed": "固定种子可复现结果；-1 表示每次随机。",
    "do_sample": "关闭时使用贪心解码，结果稳定但变化少。",
    "num_beams": "束搜索保留的候选数；1 表示不使用束搜索。",
    "num_inference_steps": "扩散或流匹配的迭代步数；越多质量越好、速度越慢。",
    "cfg_strength": "无分类器引导强度；越大越贴近文本与参考音色。",
    "guidance_scale": "无分类器引导强度；越大越贴近条件，过大可能失真。",
    "guidance_rescale": "对引导后的结果做方差重缩放，抑制过饱和。",
    "flow_guidance_scale": "流匹配阶段的引导强度。",
    "text_guidance_scale": "文本条件的引导强度；越大吐字越贴近文本。",
    "speaker_guidance_scale": "说话人条件的引导强度；越大越像参考音色。",
    "caption_guidance_scale": "风格描述的引导强度。",
    "feat_scale": "声学特征的缩放系数。",
    "speaker_scale": "说话人嵌入的缩放系数。",
    "speaker_kv_scale": "说话人注意力 KV 的缩放系数。",
    "depth_temperature": "多码本深度解码器的采样温度。",
    "sway_sampling_coef": "Sway 采样系数；负值让步长更集中于前段。",
    "vocoder_merge_steps": "声码器每次合并解码的步数。",
    "variation": "发音随机程度（噪声尺度）。",
    "duration_variation": "音素时长的随机程度。",
    "duration_scale": "整体时长缩放；大于 1 变慢，小于 1 变快。",
    "speed": "语速倍率；1 为原速。",
    "speaking_rate": "说话速率；1 为正常语速。",
    "t_shift": "采样时间步的偏移量。",
    "max_tokens": "单次请求最多生成的 token 数，过小会截断音频。",
    "max_new_tokens": "单次请求最多新增的 token 数。",
    "max_new_text_tokens": "单次请求最多新增的文本 token 数。",
    "max_new_audio_steps": "单次请求最多生成的音频步数。",
    "max_input_tokens": "单次输入的最大词元数，超出部分会被截断。",
    "min_tokens": "结束前至少生成的 token 数。",
    "min_new_audio_steps": "结束前至少生成的音频步数。",
    "max_seconds": "单段音频的最长时长，单位秒。",
    "max_duration_sec": "单段音频的最长时长，单位秒。",
    "min_duration_sec": "单段音频的最短时长，单位秒。",
    "min_seconds": "单段音频的最短时长，单位秒。",
    "duration_sec": "目标音频时长，单位秒；0 表示自动估计。",
    "text_chunk_size": "长文本按该长度切分后逐段合成。",
    "text_chunk_mode": "长文本的切分方式。",
    "text_top_k": "文本流的 Top-K 候选数。",
    "text_temperature": "文本流的采样温度。",
    "guidance_interval": "每隔多少步施加一次引导。",
    "guidance_min_t": "从该时刻起施加引导（0 到 1）。",
    "guidance_max_t": "到该时刻为止施加引导（0 到 1）。",
    "guidance_mode": "多条件引导的组合方式。",
    "reference_text": "参考音频的转写文本。",
    "reference_duration_sec": "从参考音频截取的最长时长，单位秒。",
    "ref_seconds": "参考音频使用的时长，单位秒。",
    "reference_language": "参考音频的语言；auto 表示自动识别。",
    "multi_reference_cond": "多段参考音频的条件组合方式。",
    "no_ref": "忽略参考音频，仅用文本合成。",
    "target_voice": "目标音色名称；留空使用默认音色。",
    "voice_id": "内置音色编号；留空使用默认音色。",
    "prompt_text": "附加在输入前的提示文本。",
    "system_prompt": "发送给语言模型的系统提示词。",
    "negative_prompt": "希望避免的风格描述。",
    "instruction": "以自然语言描述的风格或情感指令。",
    "instruct": "以自然语言描述的风格或情感指令。",
    "lang": "文本语言代码，决定音素转换规则。",
    "language": "文本语言代码。",
    "phonemes": "直接给出音素串，跳过文本转音素。",
    "emotion": "合成时使用的情感。",
    "dialect": "目标方言；留空为普通话。",
    "variant": "推理调度变体。",
    "reference_cache_slots": "缓存参考音频特征的槽位数。",
    "speaker_cache_slots": "缓存说话人特征的槽位数。",
    "emotion_cache_slots": "缓存情感特征的槽位数。",
    "prompt_cache_slots": "缓存提示前缀的槽位数。",
    "voice_prompt_cache_slots": "缓存音色提示的槽位数；0 表示不缓存。",
    "mem_saver": "每次请求后释放计算图缓存，降低峰值显存。",
    "aggressive_mem_saver": "在每个阶段结束后立即释放中间缓冲，速度更慢。",
    "weight_type": "加载时权重的存储类型；native 保持文件原样。",
    "conv_weight_type": "卷积层权重的存储类型。",
    "template_name": "语言模型使用的对话模板名称。",
    "attention": "注意力计算的实现方式。",
    "chunk_strategy": "流式分块的策略。",
    "sampler_mode": "求解器的积分方式。",
    "target_rms": "输出音频的目标均方根响度。",
    "eos_bias": "加到结束符概率上的偏置；正值更早结束。",
    "return_timestamps": "在结果中附带逐词时间戳。",
    "pre_tail_tokens": "结束前保留的尾部 token 数，避免截断。",
    "trim_tail": "去掉结尾处的静音。",
    "cross_fade_duration_sec": "分段拼接处交叉淡化的时长，单位秒。",
    "edge_fade_duration_sec": "音频首尾淡入淡出的时长，单位秒。",
    "stop_threshold": "停止预测的概率阈值。",
    "truncation_factor": "采样截断系数。",
    "retry_badcase": "流式异常时自动重试（部分模型必带）。",
    "retry_badcase_max_times": "异常重试的最多次数。",
    "retry_badcase_ratio_threshold": "音频长度与文本长度之比超过该值时判为异常。",
    "stream_frames_per_event": "流式输出时每个事件携带的音频帧数。",
    "normalize": "合成前对数字、符号等做文本规范化。",
    "denoise": "合成前对参考音频降噪。",
    "load_denoiser": "加载参考音频降噪模型，占用额外显存。",
    "task": "模型执行的任务类型。",
    "mode": "推理模式。",
    "kv_cache_type": "注意力 KV 缓存的存储类型；f16 兼顾速度与显存。",
    "compute_type": "中间计算使用的数值精度。",
}

GRAPH_ARENA_HELP = "计算图内存池大小，单位 MiB；0 表示按需分配。"
WEIGHT_CONTEXT_HELP = "权重加载上下文大小，单位 MiB；0 表示按权重文件大小自动决定。"

# The front end has its own help text for the two memory-pool suffixes.
SUFFIX_TEXTS = [
    ("_graph_arena_mb", "计算图内存池（MiB）", NO_DESC),
    ("_weight_context_mb", "权重上下文（MiB）", NO_DESC),
    ("_gguf", "附属模型文件", "附属模型文件名，位于模型包目录内。"),
    ("_dir", "资源目录", "资源目录，相对于模型包目录。"),
    ("_cache_slots", "缓存槽", "缓存该类特征的槽位数；0 表示不缓存。"),
    ("_weight_type", "权重类型", "该模块加载时权重的存储类型；native 保持文件原样。"),
]

PART_NAMES = {
    "lm": "语言模型", "codec": "编解码器", "dit": "扩散模型", "flow": "流匹配",
    "vocoder": "声码器", "talker": "主干", "gpt": "GPT", "s2mel": "S2Mel",
    "llm": "语言模型", "hift": "HiFT 声码器", "mimi": "Mimi 编解码器",
    "decoder": "解码器", "cond": "条件模型", "model": "模型", "audio_encoder": "音频编码器",
    "denoiser": "降噪模型", "espeak_data": "eSpeak 数据", "voicepack": "音色包",
    "depth": "深度解码器", "text_encoder": "文本编码器", "caption_encoder": "描述编码器",
    "voices": "音色", "voice": "音色", "caption": "描述",
    "ar": "自回归模型", "t2s": "文本到语义模型", "thinker": "理解模块", "slow_ar": "慢速自回归模型",
    "backbone": "主干网络", "text_lm": "文本语言模型", "seq2seq": "序列到序列模型",
    "base_lm": "基础语言模型", "temporal": "时序 Transformer", "minicpm": "MiniCPM 主干",
    "vocos": "Vocos 声码器", "hifigan": "HiFi-GAN 声码器", "dac": "DAC 编解码器",
    "neucodec": "NeuCodec 编解码器", "nanocodec": "NanoCodec 编解码器",
    "firefly": "Firefly 编解码器", "locdit": "局部扩散模型", "fm_decoder": "流匹配解码器",
    "istftnet": "iSTFTNet 解码器", "prompt_audio": "提示音频", "reference_token": "参考 token",
    "speaker_profile": "说话人档案", "reference_mel": "参考梅尔谱", "prompt_feature": "提示特征",
    "speaker_embedding": "说话人嵌入", "speaker_latent": "说话人隐变量", "rf_dit": "整流扩散模型",
}


def _texts(bare):
    if bare in LABELS:
        return LABELS[bare], DESCS.get(bare)
    for suffix, label, desc in SUFFIX_TEXTS:
        if bare.endswith(suffix):
            part = PART_NAMES[bare[: -len(suffix)]]
            if part[-1].isascii():
                part += " "
            return part + label, desc
    raise KeyError("no label for option " + bare)


def _field(key, typ, default, mn=None, mx=None, step=None, options=None, label=None, desc=None):
    if key.startswith("o."):
        key = "options." + key[2:]
    elif key.startswith("s."):
        key = "session." + key[2:]
    bare = key.rsplit(".", 1)[1]
    if label is not None and desc is not None:
        auto_label, auto_desc = label, desc
    else:
        auto_label, auto_desc = _texts(bare)
    rec = collections.OrderedDict()
    rec["key"] = key
    rec["type"] = typ
    rec["label"] = label if label is not None else auto_label
    if desc is None:
        desc = auto_desc
    if desc is not NO_DESC:
        if desc is None:
            raise KeyError("no help text for option " + key)
        rec["desc"] = desc
    rec["default"] = default
    if mn is not None:
        rec["min"] = mn
    if mx is not None:
        rec["max"] = mx
    if step is not None:
        rec["step"] = step
    if options is not None:
        rec["options"] = list(options)
    return rec


def I(key, default, mn=None, mx=None, step=None, **kw):
    assert isinstance(default, int) and not isinstance(default, bool), key
    return _field(key, "int", default, mn, mx, step, **kw)


def F(key, default, mn=None, mx=None, step=None, **kw):
    assert isinstance(default, (int, float)) and not isinstance(default, bool), key
    if isinstance(default, float):
        assert default != int(default), key + ": integral float defaults are written as integers"
    return _field(key, "float", default, mn, mx, step, **kw)


def E(key, default, options=None, **kw):
    assert isinstance(default, str), key
    return _field(key, "enum", default, options=options, **kw)


def S(key, default, **kw):
    assert isinstance(default, str), key
    return _field(key, "string", default, **kw)


def B(key, default, **kw):
    assert isinstance(default, bool), key
    return _field(key, "bool", default, **kw)


CHUNK_MODES = ["default", "tag_aware", "japanese", "endline"]
WEIGHT_TYPES = ["native", "f32", "f16", "bf16", "q8_0"]
EMOTIONS = ["neutral", "happy", "sad", "angry", "fearful", "surprised", "disgusted"]

# ---------------------------------------------------------------------------
# Capabilities, parameter maps, model entries
# ---------------------------------------------------------------------------

PLACEHOLDER_VENDOR = "（待补充）"

PENDING_DEFAULT = [
    "vendor", "voiceModes", "refTextRequired", "speed", "emotion",
    "pronunciation", "streaming", "maxChars", "seed", "sampleRate",
]

SPEED_PENDING = collections.OrderedDict([("supported", False), ("pendingVerification", True)])
EMOTION_NONE = collections.OrderedDict([("mode", "none")])


def speed_cap(supported, note=None, pending=None):
    rec = collections.OrderedDict([("supported", supported)])
    if note is not None:
        rec["note"] = note
    if pending is not None:
        rec["pendingVerification"] = pending
    return rec


def emotion_cap(mode, note=None):
    rec = collections.OrderedDict([("mode", mode)])
    if note is not None:
        rec["note"] = note
    return rec


def caps(voice_modes, ref_text_required, languages, streaming, max_chars=300, seed=False,
         speed=None, emotion=None, backends=("cuda",), pending=None, ref_range=None):
    rec = collections.OrderedDict()
    rec["voiceModes"] = list(voice_modes)
    rec["refTextRequired"] = ref_text_required
    if "reference" in voice_modes:
        lo, hi = ref_range or (3, 30)
        rec["refAudioMinSec"] = lo
        rec["refAudioMaxSec"] = hi
    rec["languages"] = list(languages)
    rec["speed"] = speed if speed is not None else SPEED_PENDING
    rec["emotion"] = emotion if emotion is not None else EMOTION_NONE
    rec["pronunciation"] = []
    rec["streaming"] = streaming
    rec["maxChars"] = max_chars
    rec["seed"] = seed
    rec["backendSupport"] = list(backends)
    rec["pendingVerification"] = list(pending if pending is not None else PENDING_DEFAULT)
    return rec


def rule(logical, upstream=None, transform=None, target=None, when=None, value_map=None,
         on_unmapped=None):
    rec = collections.OrderedDict([("logical", logical)])
    if upstream is not None:
        rec["upstream"] = upstream
    if transform is not None:
        rec["transform"] = transform
    if target is not None:
        rec["target"] = target
    if when is not None:
        rec["when"] = when
    if value_map is not None:
        rec["map"] = collections.OrderedDict(value_map)
    if on_unmapped is not None:
        rec["onUnmapped"] = on_unmapped
    return rec


def reference_rules():
    return [
        rule("voice.reference", "voice_ref", target="voice_ref"),
        rule("voice.referenceText", "reference_text", target="reference_text"),
    ]


def hf(repo):
    return collections.OrderedDict([("hf", repo)])


def ms_hf(ms_repo, hf_repo):
    return collections.OrderedDict([("modelscope", ms_repo), ("hf", hf_repo)])


def model(mid, package_id, quant, name, sample_rate=24000, desc=None, params=None, size_gb=None,
          vram_gb=None, sources=None, deps=(), capabilities=None, advanced=None, task=None):
    rec = collections.OrderedDict()
    rec["id"] = mid
    rec["packageId"] = package_id
    rec["quant"] = quant
    rec["name"] = name
    if desc is not None:
        rec["desc"] = desc
    if params is not None:
        rec["params"] = params
    rec["sampleRate"] = sample_rate
    if size_gb is not None:
        rec["sizeGb"] = size_gb
    if vram_gb is not None:
        rec["vramGb"] = vram_gb
    if sources is not None:
        rec["sources"] = sources
    rec["deps"] = list(deps)
    if capabilities is not None:
        rec["capabilities"] = capabilities
    if advanced is not None:
        rec["advanced"] = advanced
    if task is not None:
        rec["task"] = task
    return rec


def service(mode, ready=120, request_options=None):
    rec = collections.OrderedDict([("task", "tts"), ("mode", mode), ("readyTimeoutSec", ready)])
    if request_options is not None:
        rec["requestOptions"] = request_options
    return rec


def manifest(family, name, mode, models, capabilities, param_map, advanced, presets=None,
             vendor=PLACEHOLDER_VENDOR, min_version="0.8.2", ready=120, request_options=None):
    rec = collections.OrderedDict()
    rec["family"] = family
    rec["name"] = name
    rec["vendor"] = vendor
    rec["minAudioCppVersion"] = min_version
    rec["models"] = models
    rec["service"] = service(mode, ready, request_options)
    rec["capabilities"] = capabilities
    rec["paramMap"] = param_map
    rec["advanced"] = advanced
    if presets is not None:
        rec["presets"] = presets
    return rec


def preset(pid, name=None, language=None, gender=None, desc=None):
    rec = collections.OrderedDict([("id", pid)])
    if name is not None:
        rec["name"] = name
    if language is not None:
        rec["language"] = language
    if gender is not None:
        rec["gender"] = gender
    if desc is not None:
        rec["desc"] = desc
    return rec

# ---------------------------------------------------------------------------
# Families
# ---------------------------------------------------------------------------

FAMILIES = []


def family(fn):
    FAMILIES.append(fn)
    return fn


@family
def audio8_tts():
    models = [model("audio8_tts-q8", "audio8_tts_preview_0_6b_q8_0", "q8", "Audio8 TTS Preview 0.6B Q8_0")]
    advanced = [
        F("o.temperature", 1, 0, 2),
        F("o.top_p", 0.95, 0, 1),
        I("o.top_k", 50, 0),
        F("o.repetition_penalty", 1.1, 1),
        I("o.repetition_window", 64, 0),
        I("o.max_tokens", 1024, 1, desc=NO_DESC),
        I("o.min_tokens", 0, 0),
        E("o.text_chunk_mode", "word_budget", desc=NO_DESC),
        I("o.text_chunk_size", 48, 1),
        I("o.stream_frames_per_event", 4, 1),
        I("o.seed", -1),
        S("o.reference_language", "auto"),
        S("o.system_prompt", ""),
        I("s.codec_graph_arena_mb", 128, 0),
        I("s.ar_graph_arena_mb", 512, 0),
        I("s.ar_weight_context_mb", 256, 0),
        S("s.codec_gguf", "audio8-codec-f16.gguf"),
    ]
    langs = ["auto", "zh", "en", "ja", "ko", "de", "fr", "es", "it", "pt", "ru", "ar"]
    return manifest("audio8_tts", "Audio8 TTS Preview 0.6B", "streaming", models,
                    caps(["reference"], True, langs, True), reference_rules(), advanced)


@family
def auk():
    models = [
        model("auk-16", "auk_base_bf16", "16", "AuK Base BF16"),
        model("auk-16-2", "auk_flash_bf16", "16", "AuK Flash BF16"),
        model("auk-f32", "auk_base_f32", "f32", "AuK Base F32"),
        model("auk-f32-2", "auk_flash_f32", "f32", "AuK Flash F32"),
        model("auk-f32-3", "auk_large_f32", "f32", "AuK Large F32"),
        model("auk-q8", "auk_base_q8_0", "q8", "AuK Base Q8_0"),
        model("auk-q8-2", "auk_flash_q8_0", "q8", "AuK Flash Q8_0"),
        model("auk-q8-3", "auk_large_q8_0", "q8", "AuK Large Q8_0"),
        model("auk-native", "auk_base_native", "q8", "AuK Base（原始精度）"),
    ]
    advanced = [
        E("s.variant", "base", ["base", "flash"], desc=NO_DESC),
        S("s.qwen_gguf", "qwen2.5-omni-3b-bf16.gguf", label="条件模型文件", desc=NO_DESC),
        I("s.flow_graph_arena_mb", 512, 0),
        I("s.cond_graph_arena_mb", 1024, 0),
        I("o.num_inference_steps", 16, 1, step=1),
        F("o.cfg_strength", 2, 0),
        I("s.reference_cache_slots", 2, 0, 8, 1),
        E("o.sampler_mode", "euler", ["euler", "midpoint", "rk4"]),
        F("o.speed", 1, 0.5, 2, 0.05),
        I("s.cond_weight_context_mb", 512, 0),
        F("o.cross_fade_duration_sec", 0.15, 0),
        I("o.seed", -1),
    ]
    return manifest("auk", "AuK", "offline", models,
                    caps(["reference"], True, ["auto"], False), reference_rules(), advanced)


@family
def breeze_tts():
    models = [
        model("breeze_tts-16", "breeze_tts_2_bf16", "16", "BreezeTTS 2 BF16"),
        model("breeze_tts-q8", "breeze_tts_2_q8_0", "q8", "BreezeTTS 2 Q8_0"),
    ]
    advanced = [
        F("o.guidance_scale", 1, 0, desc=NO_DESC),
        F("o.temperature", 1, 0, 2),
        F("o.top_p", 0.9, 0, 1),
        I("o.top_k", 40, 0),
        S("s.template_name", "breeze-tts"),
        I("o.max_new_tokens", 2048, 1),
        I("o.min_tokens", 0, 0),
        E("o.text_chunk_mode", "default"),
        I("o.text_chunk_size", 120, 1),
        I("o.stream_frames_per_event", 6, 1),
        F("o.eos_bias", 0),
        E("s.attention", "flash_attention"),
        I("o.pre_tail_tokens", 4, 0),
        I("o.seed", -1),
        S("o.language", "zh"),
        I("s.codec_weight_context_mb", 128, 0),
        E("s.talker_weight_type", "native"),
        I("s.talker_graph_arena_mb", 768, 0),
        I("s.speaker_embedding_cache_slots", 2, 0, 8, 1),
    ]
    return manifest("breeze_tts", "BreezeTTS 2", "streaming", models,
                    caps(["reference"], True, ["zh", "en"], True), reference_rules(), advanced)


@family
def chatterbox():
    models = [
        model("chatterbox-16", "chatterbox_f16", "16", "Chatterbox F16",
              sources=hf("audio-cpp/chatterbox-gguf")),
        model("chatterbox-q8", "chatterbox_q8_0", "q8", "Chatterbox Q8_0",
              sources=hf("audio-cpp/chatterbox-gguf")),
        model("chatterbox-q8-2", "chatterbox_multilingual_q8_0", "q8", "Chatterbox Multilingual Q8_0",
              sources=hf("audio-cpp/chatterbox-multilingual-gguf")),
    ]
    advanced = [F("o.cfg_strength", 0.5, 0, 1, 0.05)]
    return manifest("chatterbox", "Chatterbox", "offline", models,
                    caps(["reference"], False, ["en"], False), reference_rules(), advanced)


@family
def chatterbox_turbo():
    models = [
        model("chatterbox_turbo-16", "chatterbox_turbo_f16", "16", "Chatterbox Turbo F16",
              sources=hf("audio-cpp/chatterbox-turbo-gguf")),
        model("chatterbox_turbo-q8", "chatterbox_turbo_q8_0", "q8", "Chatterbox Turbo Q8_0",
              sources=hf("audio-cpp/chatterbox-turbo-gguf")),
    ]
    advanced = [F("o.temperature", 0.8, 0, 2)]
    return manifest("chatterbox_turbo", "Chatterbox Turbo", "offline", models,
                    caps(["base"], False, ["en"], False), [], advanced)


@family
def confucius4_tts():
    models = [model("confucius4_tts-q8", "confucius4_tts_q8_0", "q8", "Confucius4-TTS Q8_0")]
    advanced = [
        F("o.temperature", 1, 0, 2),
        F("o.top_p", 0.95, 0, 1),
        I("o.top_k", 50, 0),
        E("o.emotion", "neutral"),
        F("o.repetition_penalty", 1.1, 1),
        I("o.repetition_window", 32, 0),
        I("o.max_new_tokens", 2048, 1),
        E("s.kv_cache_type", "f16"),
        E("o.text_chunk_mode", "default", CHUNK_MODES),
        I("o.text_chunk_size", 150, 1),
        I("o.stream_frames_per_event", 8, 1),
        I("o.seed", -1),
        S("o.prompt_text", ""),
        S("o.instruction", ""),
        S("o.dialect", ""),
        I("s.vocoder_graph_arena_mb", 256, 0),
        E("s.llm_weight_type", "native"),
        S("s.template_name", "confucius4"),
        I("s.llm_graph_arena_mb", 1024, 0),
        I("s.llm_weight_context_mb", 512, 0),
        I("s.prompt_cache_slots", 1, 0, 8, 1),
    ]
    return manifest("confucius4_tts", "Confucius4-TTS", "streaming", models,
                    caps(["reference"], True, ["zh", "en"], True), reference_rules(), advanced)


@family
def cosyvoice3():
    src = ms_hf("FunAudioLLM/CosyVoice3-0.5B-gguf", "audio-cpp/cosyvoice3-0.5b-gguf")
    models = [
        model("cosyvoice3-f32", "cosyvoice3_0_5b_f32", "f32", "CosyVoice3 0.5B F32",
              desc="全精度权重，音质基准，显存占用较高。", params="0.5B", size_gb=2.14, vram_gb=3.5,
              sources=src),
        model("cosyvoice3-q8", "cosyvoice3_0_5b_q8_0", "q8", "CosyVoice3 0.5B Q8_0",
              desc="8 位量化，体积与显存约为全精度的三分之一。", params="0.5B", size_gb=0.78,
              vram_gb=1.6, sources=src),
    ]
    advanced = [
        E("o.cosyvoice3.mode", "zero_shot", ["zero_shot", "cross_lingual", "instruct"],
          desc="zero_shot 需要参考音频及其文本；cross_lingual 只用参考音频；instruct 按指令控制风格。"),
        S("o.instruct", ""),
        F("o.speed", 1, 0.5, 2, 0.1),
        I("o.top_k", 25, 1),
        F("o.top_p", 0.8, 0, 1),
        E("s.cosyvoice3.weight_type", "native", WEIGHT_TYPES),
        I("s.cosyvoice3.llm_graph_arena_mb", 512, 0, desc="语言模型阶段的" + GRAPH_ARENA_HELP),
        I("s.cosyvoice3.flow_weight_context_mb", 256, 0, desc="流匹配模块的" + WEIGHT_CONTEXT_HELP),
        I("s.cosyvoice3.hift_graph_arena_mb", 128, 0, desc="HiFT 声码器的" + GRAPH_ARENA_HELP),
        B("s.cosyvoice3.mem_saver", False),
    ]
    param_map = reference_rules() + [
        rule("prosody.speed", "speed", when="capabilities.speed.supported"),
        rule("decode.seed", "seed", "uint64ToString", when="capabilities.seed"),
    ]
    capabilities = caps(
        ["reference"], True,
        ["zh", "en", "ja", "ko", "de", "es", "fr", "it", "ru", "yue"], False,
        speed=speed_cap(False, "引擎的语速参数尚未验证，暂不开放。", True),
        emotion=emotion_cap("none", "情感可通过 instruct 模式的指令文本间接控制。"),
        backends=("cuda", "vulkan", "cpu"),
        pending=["speed", "seed", "emotion.text", "pronunciation", "language"])
    return manifest("cosyvoice3", "CosyVoice3-0.5B", "offline", models, capabilities, param_map,
                    advanced, vendor="FunAudioLLM（阿里通义）", min_version="0.8.0")


@family
def dots_tts():
    models = [
        model("dots_tts-16", "dots_tts_base_bf16", "16", "DotTTS Base BF16"),
        model("dots_tts-16-2", "dots_tts_instruct_bf16", "16", "DotTTS Instruct BF16"),
        model("dots_tts-16-3", "dots_tts_mini_bf16", "16", "DotTTS Mini BF16"),
        model("dots_tts-q8", "dots_tts_base_q8_0", "q8", "DotTTS Base Q8_0"),
        model("dots_tts-q8-2", "dots_tts_instruct_q8_0", "q8", "DotTTS Instruct Q8_0"),
        model("dots_tts-q8-3", "dots_tts_mini_q8_0", "q8", "DotTTS Mini Q8_0"),
    ]
    advanced = [
        F("o.temperature", 1, 0, 2),
        F("o.top_p", 0.9, 0, 1),
        I("o.top_k", 30, 0),
        F("o.min_p", 0.05, 0, 1),
        F("o.repetition_penalty", 1.2, 1),
        I("o.repetition_window", 50, 0),
        I("o.max_new_tokens", 3000, 1),
        I("o.min_tokens", 0, 0),
        E("o.task", "tts", ["tts", "voice_design", "text_to_audio"]),
        E("o.text_chunk_mode", "default", CHUNK_MODES),
        I("o.text_chunk_size", 200, 1),
        I("o.stream_frames_per_event", 8, 1),
        F("o.cfg_strength", 2, 0),
        I("o.num_inference_steps", 10, 1, step=1),
        F("o.eos_bias", 0),
        I("o.seed", -1),
        S("o.prompt_text", ""),
        S("o.system_prompt", ""),
        S("o.negative_prompt", ""),
        E("s.kv_cache_type", "f16"),
        I("o.max_new_audio_steps", 1500, 1),
        I("s.depth_graph_arena_mb", 256, 0),
        B("s.aggressive_mem_saver", False),
        E("s.backbone_weight_type", "native"),
        I("s.backbone_graph_arena_mb", 1024, 0),
        I("s.codec_graph_arena_mb", 256, 0),
        I("s.lm_weight_context_mb", 512, 0),
        I("s.prompt_audio_cache_slots", 2, 0, 8, 1),
    ]
    return manifest("dots_tts", "DotTTS", "streaming", models,
                    caps(["reference"], True, ["zh", "en"], True), reference_rules(), advanced)


@family
def dramabox():
    models = [model("dramabox-q8", "dramabox_q8_0", "q8", "DramaBox Q8_0")]
    advanced = [
        F("o.temperature", 1, 0, 2),
        E("o.task", "tts", ["tts", "semantic_edit", "acoustic_edit", "continuation"]),
        I("o.top_k", 50, 0),
        I("o.max_new_tokens", 2048, 1),
        E("o.text_chunk_mode", "default", CHUNK_MODES),
        I("o.text_chunk_size", 180, 1),
        E("o.emotion", "neutral", EMOTIONS),
        S("o.instruction", ""),
        I("o.seed", -1),
        F("o.speed", 1, 0.5, 2),
        I("s.hifigan_weight_context_mb", 128, 0),
        E("s.t2s_weight_type", "native"),
        I("s.t2s_graph_arena_mb", 768, 0),
        I("s.speaker_cache_slots", 2, 0, 8, 1),
        S("s.hifigan_gguf", "dramabox-vocoder-f16.gguf"),
    ]
    return manifest("dramabox", "DramaBox", "offline", models,
                    caps(["reference"], True, ["en"], False), reference_rules(), advanced)


@family
def echo_tts():
    models = [
        model("echo_tts-16", "echo_tts_base_f16", "16", "Echo-TTS Base F16", sample_rate=48000),
        model("echo_tts-q8", "echo_tts_base_q8_0", "q8", "Echo-TTS Base Q8_0", sample_rate=48000),
    ]
    advanced = [
        I("o.num_inference_steps", 40, 1, step=1),
        F("o.speaker_guidance_scale", 5, 0),
        F("o.text_guidance_scale", 3, 0),
        F("o.guidance_min_t", 0, 0, 1),
        F("o.guidance_max_t", 1, 0, 1),
        F("o.max_seconds", 30, 1),
        I("o.seed", -1),
        E("s.compute_type", "f16"),
        I("s.dit_weight_context_mb", 256, 0),
        I("s.dit_graph_arena_mb", 512, 0),
        I("s.reference_cache_slots", 2, 0, 8, 1),
    ]
    return manifest("echo_tts", "Echo-TTS", "offline", models,
                    caps(["reference"], True, ["en"], False), reference_rules(), advanced)


@family
def f5_tts():
    src = hf("audio-cpp/f5-tts-gguf")
    models = [
        model("f5_tts-q8", "f5_tts_v1_base_q8_0", "q8", "F5-TTS v1 Base Q8_0", sources=src),
        model("f5_tts-q8-2", "f5_tts_base_q8_0", "q8", "F5-TTS Base Q8_0", sources=src),
        model("f5_tts-q8-3", "e2_tts_base_q8_0", "q8", "E2-TTS Base Q8_0", sources=src),
        model("f5_tts-q8-4", "f5_tts_japanese_q8_0", "q8", "F5-TTS 日语 Q8_0", sources=src),
        model("f5_tts-q8-5", "f5_tts_french_q8_0", "q8", "F5-TTS 法语 Q8_0", sources=src),
        model("f5_tts-q8-6", "f5_tts_german_q8_0", "q8", "F5-TTS 德语 Q8_0", sources=src),
        model("f5_tts-q8-7", "f5_tts_italian_q8_0", "q8", "F5-TTS 意大利语 Q8_0", sources=src),
        model("f5_tts-q8-8", "f5_tts_spanish_q8_0", "q8", "F5-TTS 西班牙语 Q8_0", sources=src),
        model("f5_tts-orig", "f5_tts_v1_base_orig", "q8", "F5-TTS v1 Base（原始精度）", sources=src),
    ]
    advanced = [
        I("o.num_inference_steps", 32, 1, step=1),
        F("o.cfg_strength", 2, 0),
        F("o.sway_sampling_coef", -1),
        F("o.speed", 1, 0.3, 3, 0.05),
        F("o.target_rms", 0.1, 0),
        I("s.vocos_weight_context_mb", 128, 0),
        F("o.duration_sec", 0, 0),
        I("o.seed", -1),
        E("o.text_chunk_mode", "default", CHUNK_MODES),
        I("s.vocos_graph_arena_mb", 128, 0),
        S("s.vocos_gguf", "vocos-mel-24khz-f16.gguf"),
        I("s.dit_graph_arena_mb", 768, 0),
    ]
    return manifest("f5_tts", "F5-TTS", "offline", models,
                    caps(["reference"], True, ["zh", "en", "ja", "fr", "de", "it", "es"], False),
                    reference_rules(), advanced)


@family
def firered_audio():
    models = [
        model("firered_audio-q8", "firered_audio_q8_0", "q8", "FireRedAudio Q8_0"),
        model("firered_audio-q8-2", "firered_audio_instruct_q8_0", "q8", "FireRedAudio Instruct Q8_0"),
    ]
    advanced = [
        F("o.temperature", 1, 0, 2),
        E("s.kv_cache_type", "f16"),
        I("o.top_k", 40, 0),
        I("o.repetition_window", 64, 0),
        I("o.max_new_tokens", 2048, 1),
        B("o.do_sample", True),
        E("o.text_chunk_mode", "default", CHUNK_MODES),
        I("o.text_chunk_size", 160, 1),
        I("o.seed", -1),
        S("o.prompt_text", ""),
        S("o.instruction", ""),
        S("o.language", "zh"),
        B("o.return_timestamps", False),
        F("o.speed", 1, 0.5, 2),
        E("s.task", "tts", ["tts", "asr", "understand"]),
        I("s.audio_encoder_graph_arena_mb", 256, 0),
        E("s.thinker_weight_type", "native"),
        I("s.thinker_graph_arena_mb", 1024, 0),
        I("s.thinker_weight_context_mb", 512, 0),
        S("s.audio_encoder_gguf", "firered-audio-encoder-f16.gguf"),
        I("s.prompt_cache_slots", 1, 0, 8, 1),
    ]
    return manifest("firered_audio", "FireRedAudio", "offline", models,
                    caps(["reference"], True, ["zh", "en"], False), reference_rules(), advanced)


FIRERED3_LANGUAGES = [
    "Chinese", "English", "Cantonese", "Japanese", "Korean", "German", "French", "Spanish",
    "Italian", "Portuguese", "Russian", "Arabic", "Dutch", "Polish", "Turkish", "Vietnamese",
    "Thai", "Indonesian", "Malay", "Hindi", "Swedish", "Danish", "Finnish", "Greek",
] + ["ZH_" + p for p in [
    "Anhui", "Beijing", "Chongqing", "Fujian", "Gansu", "Guangxi", "Guizhou", "Hebei", "Henan",
    "Hubei", "Hunan", "Jiangsu", "Jiangxi", "Liaoning", "Shaanxi", "Shandong", "Shanghai",
    "Shanxi", "Sichuan", "Tianjin", "Yunnan",
]]


def fireredtts3_variant_options(dialect):
    return [
        F("o.temperature", 0.75, 0, 2),
        F("o.top_p", 0.85, 0, 1),
        I("o.top_k", 30, 0),
        F("o.repetition_penalty", 1.15, 1),
        I("o.max_new_tokens", 2400, 1),
        I("o.seed", -1),
        S("o.dialect", dialect),
        B("s.mem_saver", False),
        E("s.weight_type", "native", WEIGHT_TYPES),
        E("s.conv_weight_type", "f16"),
        I("s.lm_graph_arena_mb", 1024, 0, desc="语言模型的" + GRAPH_ARENA_HELP),
        I("s.lm_weight_context_mb", 512, 0, desc="语言模型的" + WEIGHT_CONTEXT_HELP),
        I("s.speaker_cache_slots", 2, 0, 8, 1),
        S("s.vocoder_gguf", "fireredtts3-vocoder-f16.gguf"),
    ]


@family
def fireredtts3():
    models = [
        model("fireredtts3-q8", "fireredtts3_q8_0", "q8", "FireRedTTS3 Q8_0",
              desc="通用版，普通话与多语种。", advanced=fireredtts3_variant_options("")),
        model("fireredtts3-q8-2", "fireredtts3_dialect_q8_0", "q8", "FireRedTTS3 方言 Q8_0",
              desc="方言增强版，默认四川话。", advanced=fireredtts3_variant_options("ZH_Sichuan")),
        model("fireredtts3-q8-3", "fireredtts3_flash_q8_0", "q8", "FireRedTTS3 Flash Q8_0",
              desc="精简解码器，速度更快。"),
        model("fireredtts3-q4_k", "fireredtts3_q4_k", "q8", "FireRedTTS3 Q4_K",
              desc="4 位量化，显存最省。"),
    ]
    advanced = [
        F("o.temperature", 0.75, 0, 2),
        E("s.kv_cache_type", "f16"),
        I("o.top_k", 30, 0),
        F("o.repetition_penalty", 1.15, 1),
        I("o.max_new_tokens", 2400, 1),
        E("o.text_chunk_mode", "default", CHUNK_MODES),
        I("o.text_chunk_size", 150, 1),
        I("o.seed", -1),
        S("o.dialect", ""),
        F("o.speed", 1, 0.5, 2),
        E("o.emotion", "neutral"),
        B("s.mem_saver", False),
        E("s.weight_type", "native", WEIGHT_TYPES),
        I("s.lm_graph_arena_mb", 1024, 0, desc="语言模型的" + GRAPH_ARENA_HELP),
        I("s.speaker_cache_slots", 2, 0, 8, 1),
        S("s.vocoder_gguf", "fireredtts3-vocoder-f16.gguf"),
    ]
    return manifest("fireredtts3", "FireRedTTS3", "offline", models,
                    caps(["reference"], True, FIRERED3_LANGUAGES, False), reference_rules(), advanced)


@family
def fish_audio():
    src = hf("audio-cpp/fish-audio-s2-pro-gguf")
    models = [
        model("fish_audio-16", "fish_audio_s2_pro_bf16", "16", "Fish Audio S2 Pro BF16", sources=src),
        model("fish_audio-q8", "fish_audio_s2_pro_q8_0", "q8", "Fish Audio S2 Pro Q8_0", sources=src),
    ]
    advanced = [
        F("o.temperature", 0.7, 0, 2),
        F("o.top_p", 0.7, 0, 1),
        I("o.top_k", 30, 0),
        F("o.repetition_penalty", 1.2, 1),
        I("o.max_new_tokens", 1024, 1),
        E("o.text_chunk_mode", "default", CHUNK_MODES),
        I("o.text_chunk_size", 200, 1),
        F("o.depth_temperature", 1, 0, 2),
        I("o.seed", -1),
        S("o.system_prompt", ""),
        E("s.attention", "eager", ["eager", "flash_attention"]),
        I("s.firefly_graph_arena_mb", 256, 0),
        E("s.slow_ar_weight_type", "native"),
        I("s.slow_ar_graph_arena_mb", 1024, 0),
        I("s.codec_weight_context_mb", 256, 0),
        I("s.reference_token_cache_slots", 2, 0, 8, 1),
        S("s.template_name", "fish-s2"),
    ]
    return manifest("fish_audio", "Fish Audio S2 Pro", "offline", models,
                    caps(["reference"], True, ["80+ languages"], False), reference_rules(), advanced)


@family
def glm_tts():
    models = [model("glm_tts-q8", "glm_tts_q8_0", "q8", "GLM-TTS Q8_0", sources=hf("audio-cpp/glm-tts-gguf"))]
    advanced = [
        F("o.temperature", 1, 0, 2),
        E("o.mode", "zero_shot", ["zero_shot", "cross_lingual", "instruct_tts"]),
        I("o.top_k", 25, 0),
        S("o.instruct", ""),
        I("o.max_new_tokens", 2048, 1),
        I("o.min_tokens", 0, 0),
        E("o.text_chunk_mode", "default"),
        I("o.text_chunk_size", 160, 1),
        I("o.seed", -1),
        S("o.prompt_text", ""),
        I("o.num_inference_steps", 10, 1, step=1),
        F("o.speed", 1, 0.5, 2),
        I("s.flow_weight_context_mb", 256, 0),
        E("s.text_lm_weight_type", "native"),
        I("s.text_lm_graph_arena_mb", 1024, 0),
        I("s.flow_graph_arena_mb", 256, 0),
        S("s.hift_gguf", "glm-tts-vocoder-f16.gguf"),
    ]
    return manifest("glm_tts", "GLM-TTS", "offline", models,
                    caps(["reference"], True, ["zh", "en"], False), reference_rules(), advanced)


@family
def higgs_audio_tts():
    src = hf("audio-cpp/higgs-audio-v3-gguf")
    models = [
        model("higgs_audio_tts-16", "higgs_audio_v3_tts_bf16", "16", "Higgs Audio v3 TTS BF16", sources=src),
        model("higgs_audio_tts-q8", "higgs_audio_v3_tts_q8_0", "q8", "Higgs Audio v3 TTS Q8_0", sources=src),
    ]
    advanced = [F("o.temperature", 0.7, 0, 2)]
    return manifest("higgs_audio_tts", "Higgs Audio v3 TTS", "offline", models,
                    caps(["reference"], True, ["multilingual"], False), reference_rules(), advanced)


@family
def index_tts2():
    src = ms_hf("IndexTeam/IndexTTS-2.5-gguf", "audio-cpp/index-tts-2.5-gguf")
    deps = ["w2v-bert-2.0", "MaskGCT", "CAMPPlus", "BigVGAN"]
    models = [
        model("index-tts-2_5-16", "index_tts_2_5_f16", "16", "IndexTTS-2.5 F16",
              desc="半精度权重，情感与时长控制最完整。", params="1.5B", size_gb=4.86, vram_gb=7.5,
              sources=src, deps=deps),
        model("index-tts-2_5-q8", "index_tts_2_5_q8_0", "q8", "IndexTTS-2.5 Q8_0",
              desc="8 位量化，8 GB 显卡可用。", params="1.5B", size_gb=2.73, vram_gb=4.5,
              sources=src, deps=deps),
    ]
    advanced = [
        F("o.temperature", 0.8, 0, 2),
        F("o.top_p", 0.8, 0, 1),
        I("o.top_k", 30, 0),
        F("o.repetition_penalty", 10, 1),
        I("o.num_beams", 3, 1, 8, 1),
        I("o.max_tokens", 1500, 1),
        B("o.do_sample", True),
        I("o.text_chunk_size", 120, 1),
        I("o.num_inference_steps", 25, 1),
        F("o.cfg_strength", 0.7, 0),
        I("o.seed", -1),
        E("s.index_tts2.weight_type", "native", WEIGHT_TYPES),
        I("s.index_tts2.gpt_graph_arena_mb", 1024, 0, desc="GPT 阶段的" + GRAPH_ARENA_HELP),
        I("s.index_tts2.s2mel_weight_context_mb", 512, 0, desc="S2Mel 模块的" + WEIGHT_CONTEXT_HELP),
        I("s.index_tts2.emotion_cache_slots", 2, 0, 8, 1),
        I("s.index_tts2.speaker_cache_slots", 2, 0, 8, 1),
        B("s.index_tts2.mem_saver", False),
    ]
    param_map = reference_rules() + [
        rule("prosody.speed", "duration_factor", "durationFactorInvert", "options",
             "capabilities.speed.supported"),
        rule("language", "language", target="options"),
        rule("decode.seed", "seed", "uint64ToString"),
        rule("prosody.emotionVector", "emotion_vector", "emotionVectorToArray", "options"),
        rule("prosody.emotionStrength", "emotion_alpha", target="options"),
        rule("prosody.emotionText", "emotion_text", target="options"),
        rule("prosody.emotionFromText", "use_emotion_text", target="options"),
        rule("prosody.emotionRandom", "use_random_emotion", target="options"),
    ]
    capabilities = caps(
        ["reference"], False, ["zh", "en"], False, seed=True,
        speed=speed_cap(True, "引擎的语速参数是时长系数（duration_factor），按 1/语速 发送。"),
        emotion=emotion_cap("vector"),
        backends=("cuda", "vulkan", "cpu"),
        pending=["pronunciation"])
    return manifest("index_tts2", "IndexTTS-2.5", "offline", models, capabilities, param_map,
                    advanced, vendor="bilibili IndexTeam", min_version="0.8.0", ready=180)


@family
def inflect_v2():
    models = [model("inflect_v2-q8", "inflect_micro_v2_q8_0", "q8", "Inflect Micro v2 Q8_0", sample_rate=22050)]
    advanced = [
        F("o.temperature", 0.6, 0, 2),
        I("o.top_k", 40, 0),
        I("o.max_tokens", 1200, 1),
        F("o.speed", 1, 0.5, 2),
        I("o.seed", -1),
        B("s.mem_saver", False),
        E("s.weight_type", "native"),
    ]
    return manifest("inflect_v2", "Inflect Micro v2", "offline", models,
                    caps(["base"], False, ["en"], False), [], advanced)


@family
def irodori_tts():
    models = [
        model("irodori_tts-16", "irodori_tts_base_bf16", "16", "Irodori-TTS Base BF16"),
        model("irodori_tts-16-2", "irodori_tts_caption_bf16", "16", "Irodori-TTS Caption BF16"),
        model("irodori_tts-16-3", "irodori_tts_small_bf16", "16", "Irodori-TTS Small BF16"),
        model("irodori_tts-q8", "irodori_tts_base_q8_0", "q8", "Irodori-TTS Base Q8_0"),
        model("irodori_tts-q8-2", "irodori_tts_caption_q8_0", "q8", "Irodori-TTS Caption Q8_0"),
        model("irodori_tts-q8-3", "irodori_tts_small_q8_0", "q8", "Irodori-TTS Small Q8_0"),
        model("irodori_tts-q4_k", "irodori_tts_base_q4_k", "q8", "Irodori-TTS Base Q4_K"),
    ]
    advanced = [
        I("o.num_inference_steps", 40, 1, step=1),
        F("o.text_guidance_scale", 3, 0),
        F("o.speaker_guidance_scale", 5, 0),
        F("o.caption_guidance_scale", 3, 0),
        F("o.guidance_rescale", 0.7, 0, 1),
        F("o.guidance_min_t", 0, 0, 1),
        F("o.guidance_max_t", 1, 0, 1),
        E("o.guidance_mode", "joint", ["joint", "independent", "alternating"]),
        F("o.t_shift", 1, 0),
        E("o.sampler_mode", "euler", ["euler", "midpoint", "rk4"]),
        F("o.duration_scale", 1, 0.5, 2),
        I("o.max_new_audio_steps", 750, 1),
        S("o.negative_prompt", ""),
        F("o.max_seconds", 30, 1),
        F("o.min_seconds", 1, 0),
        E("o.text_chunk_mode", "japanese", CHUNK_MODES),
        I("o.text_chunk_size", 100, 1),
        I("s.caption_cache_slots", 2, 0, 8, 1),
        E("o.multi_reference_cond", "tied", ["tied", "tiered", "joint"]),
        S("s.caption_encoder_gguf", "irodori-caption-encoder-f16.gguf"),
        I("o.seed", -1),
        S("o.instruction", ""),
        S("o.phonemes", ""),
        E("s.compute_type", "f16"),
        I("s.text_encoder_graph_arena_mb", 256, 0),
        B("s.aggressive_mem_saver", False),
        I("s.rf_dit_graph_arena_mb", 768, 0),
        I("s.dit_weight_context_mb", 256, 0),
        I("s.speaker_latent_cache_slots", 2, 0, 8, 1),
        E("s.conv_weight_type", "native", ["native", "f16", "f32"]),
    ]
    return manifest("irodori_tts", "Irodori-TTS", "offline", models,
                    caps(["reference"], True, ["ja"], False), reference_rules(), advanced)


@family
def kitten_tts():
    models = [model("kitten_tts-q8", "kitten_tts_mini_0_8_q8_0", "q8", "KittenTTS Mini 0.8 Q8_0")]
    advanced = [
        F("o.speed", 1, 0.5, 2, 0.1),
        S("o.voice_id", "expr-voice-2-f"),
        S("o.phonemes", ""),
        S("o.lang", "en-us"),
        E("s.compute_type", "f32"),
        I("o.text_chunk_size", 200, 1),
        S("s.voices_dir", "voices"),
        I("s.max_input_tokens", 512, 1, 512, desc=NO_DESC),
        B("s.mem_saver", False),
        E("s.conv_weight_type", "f32"),
        I("s.model_graph_arena_mb", 128, 0),
    ]
    return manifest("kitten_tts", "KittenTTS Mini 0.8", "offline", models,
                    caps(["base"], False, ["en"], False), [], advanced)


KOKORO_VOICES = [
    ("en-us", "female", ["af_heart", "af_alloy", "af_aoede", "af_bella", "af_jessica", "af_kore",
                         "af_nicole", "af_nova", "af_river", "af_sarah", "af_sky"]),
    ("en-us", "male", ["am_adam", "am_echo", "am_eric", "am_fenrir", "am_liam", "am_michael",
                       "am_onyx", "am_puck"]),
    ("en-gb", "female", ["bf_alice", "bf_emma", "bf_isabella", "bf_lily"]),
    ("en-gb", "male", ["bm_daniel", "bm_fable", "bm_george", "bm_lewis"]),
    ("ja", "female", ["jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro"]),
    ("ja", "male", ["jm_kumo"]),
    ("zh", "female", ["zf_xiaobei", "zf_xiaoni", "zf_xiaoxiao", "zf_xiaoyi"]),
    ("zh", "male", ["zm_yunjian", "zm_yunxi", "zm_yunxia", "zm_yunyang"]),
    ("es", "female", ["ef_dora"]),
    ("es", "male", ["em_alex", "em_santa"]),
    ("fr-fr", "female", ["ff_siwis"]),
    ("hi", "female", ["hf_alpha", "hf_beta"]),
    ("hi", "male", ["hm_omega", "hm_psi"]),
    ("it", "female", ["if_sara"]),
    ("it", "male", ["im_nicola"]),
    ("pt-br", "female", ["pf_dora"]),
    ("pt-br", "male", ["pm_alex", "pm_santa"]),
]

KOKORO_LANGUAGE_VOICE = [
    ("en", "af_heart"), ("en-us", "af_heart"), ("en-gb", "bf_alice"), ("es", "ef_dora"),
    ("fr-fr", "ff_siwis"), ("hi", "hf_alpha"), ("it", "if_sara"), ("ja", "jf_alpha"),
    ("pt", "pf_dora"), ("pt-br", "pf_dora"), ("zh", "zf_xiaobei"), ("zh-cn", "zf_xiaobei"),
]


@family
def kokoro_tts():
    src = hf("audio-cpp/kokoro-82m-gguf")
    models = [
        model("kokoro_tts-16", "kokoro_82m_v1_0_f16", "16", "Kokoro 82M v1.0 F16",
              desc="半精度权重，含 53 个内置音色。", sources=src),
        model("kokoro_tts-q8", "kokoro_82m_v1_0_q8_0", "q8", "Kokoro 82M v1.0 Q8_0",
              desc="8 位量化，CPU 上也能流畅运行。", sources=src),
    ]
    advanced = [
        F("o.speed", 1, 0.5, 2, 0.05),
        S("o.lang", "en-us"),
        S("o.phonemes", ""),
        E("s.compute_type", "f32"),
        E("s.attention", "eager"),
        I("s.voice_cache_slots", 4, 0),
        E("o.text_chunk_mode", "default", CHUNK_MODES),
        I("o.text_chunk_size", 400, 1),
        F("o.cross_fade_duration_sec", 0.02, 0),
        I("s.max_input_tokens", 510, 1, 510),
        I("s.istftnet_weight_context_mb", 128, 0),
        E("s.conv_weight_type", "f32"),
        I("s.decoder_graph_arena_mb", 256, 0),
        S("s.voicepack_dir", "voices"),
        S("s.espeak_data_dir", "espeak-ng-data"),
    ]
    param_map = [
        rule("language", "voice", "mapValue", "voice", value_map=KOKORO_LANGUAGE_VOICE,
             on_unmapped="drop"),
        rule("voice.preset", "voice", target="voice"),
        rule("language", "language", target="language"),
    ]
    presets = [preset(vid, language=lang, gender=gender)
               for lang, gender, ids in KOKORO_VOICES for vid in ids]
    pending = [p for p in PENDING_DEFAULT if p != "voiceModes"]
    capabilities = caps(["base", "preset"], False,
                        ["en-us", "en-gb", "ja", "zh", "es", "fr-fr", "hi", "it", "pt-br"], False,
                        pending=pending)
    return manifest("kokoro_tts", "Kokoro 82M", "offline", models, capabilities, param_map,
                    advanced, presets)


@family
def magpie_tts():
    models = [
        model("magpie_tts-q8", "magpie_tts_multilingual_357m_q8_0", "q8", "MagpieTTS Multilingual 357M Q8_0"),
        model("magpie_tts-native", "magpie_tts_multilingual_357m_native", "q8",
              "MagpieTTS Multilingual 357M（原始精度）"),
    ]
    advanced = [
        F("o.temperature", 0.6, 0, 2),
        I("o.top_k", 80, 0),
        F("o.guidance_scale", 3, 0),
        I("o.max_new_tokens", 1500, 1),
        S("o.language", "en"),
        E("o.text_chunk_mode", "default", CHUNK_MODES),
        I("o.text_chunk_size", 200, 1),
        I("o.seed", -1),
        S("o.voice_id", "Sofia"),
        B("s.mem_saver", False),
        E("s.seq2seq_weight_type", "native"),
        S("s.nanocodec_gguf", "nemo-nano-codec-22khz-f16.gguf"),
        I("s.seq2seq_graph_arena_mb", 512, 0),
    ]
    return manifest("magpie_tts", "MagpieTTS Multilingual 357M", "offline", models,
                    caps(["base"], False, ["en", "es", "de", "fr", "vi", "it", "zh"], False), [],
                    advanced)


@family
def miotts():
    models = [
        model("miotts-16", "miotts_1_2b_bf16", "16", "MioTTS 1.2B BF16"),
        model("miotts-q8", "miotts_1_2b_q8_0", "q8", "MioTTS 1.2B Q8_0"),
        model("miotts-q8-2", "miotts_0_6b_q8_0", "q8", "MioTTS 0.6B Q8_0"),
    ]
    advanced = [B("s.mem_saver", False)]
    return manifest("miotts", "MioTTS", "offline", models,
                    caps(["reference"], True, ["ja", "en"], False), reference_rules(), advanced)


@family
def moss_tts_local():
    models = [
        model("moss_tts_local-16", "moss_tts_local_bf16", "16", "MOSS-TTS-Local BF16"),
        model("moss_tts_local-q8", "moss_tts_local_q8_0", "q8", "MOSS-TTS-Local Q8_0"),
    ]
    advanced = [I("o.max_new_tokens", 4096, 1)]
    return manifest("moss_tts_local", "MOSS-TTS-Local", "offline", models,
                    caps(["reference"], True, ["100+ languages"], False), reference_rules(), advanced)


@family
def moss_tts_nano():
    models = [
        model("moss_tts_nano-16", "moss_tts_nano_bf16", "16", "MOSS-TTS-Nano BF16"),
        model("moss_tts_nano-q8", "moss_tts_nano_q8_0", "q8", "MOSS-TTS-Nano Q8_0"),
    ]
    advanced = [I("o.max_new_tokens", 2048, 1)]
    return manifest("moss_tts_nano", "MOSS-TTS-Nano", "offline", models,
                    caps(["reference"], True, ["zh", "en"], False), reference_rules(), advanced)


@family
def neutts():
    models = [model("neutts-q8", "neutts_air_q8_0", "q8", "NeuTTS Air Q8_0")]
    advanced = [
        F("o.temperature", 1, 0, 2),
        I("o.top_k", 50, 0),
        I("o.max_tokens", 2048, 1),
        S("s.espeak_data_dir", "espeak-ng-data"),
        E("o.text_chunk_mode", "default"),
        I("o.text_chunk_size", 160, 1),
        I("o.stream_frames_per_event", 4, 1),
        I("o.seed", -1),
        S("o.phonemes", ""),
        S("o.lang", "en-us"),
        I("s.neucodec_graph_arena_mb", 128, 0),
        E("s.base_lm_weight_type", "native"),
        S("s.neucodec_gguf", "neucodec-f16.gguf"),
        I("s.base_lm_graph_arena_mb", 512, 0),
    ]
    return manifest("neutts", "NeuTTS", "streaming", models,
                    caps(["base"], False, ["en"], True), [], advanced)


@family
def omnivoice():
    models = [
        model("omnivoice-16", "omnivoice_base_bf16", "16", "OmniVoice Base BF16"),
        model("omnivoice-16-2", "omnivoice_large_bf16", "16", "OmniVoice Large BF16"),
        model("omnivoice-q8", "omnivoice_base_q8_0", "q8", "OmniVoice Base Q8_0"),
        model("omnivoice-q8-2", "omnivoice_large_q8_0", "q8", "OmniVoice Large Q8_0"),
    ]
    advanced = [I("o.num_inference_steps", 32, 1, step=1)]
    return manifest("omnivoice", "OmniVoice", "streaming", models,
                    caps(["reference"], True, ["600+ languages"], True), reference_rules(), advanced)


@family
def outetts():
    models = [model("outetts-q8", "llama_outetts_1_0_1b_q8_0", "q8", "Llama-OuteTTS 1.0 1B Q8_0")]
    advanced = [
        F("o.temperature", 0.4, 0, 2),
        I("o.min_tokens", 0, 0),
        I("o.top_k", 40, 0),
        E("o.chunk_strategy", "auto"),
        F("o.repetition_penalty", 1.1, 1),
        I("o.repetition_window", 64, 0),
        I("o.max_tokens", 4096, 1),
        E("s.kv_cache_type", "f16"),
        E("o.text_chunk_mode", "default", CHUNK_MODES),
        I("o.text_chunk_size", 300, 1),
        I("o.seed", -1),
        S("o.language", "en"),
        I("s.dac_graph_arena_mb", 128, 0),
        E("s.weight_type", "native"),
        S("s.template_name", "outetts-1.0"),
        I("s.lm_graph_arena_mb", 512, 0),
        I("s.lm_weight_context_mb", 256, 0),
        S("s.dac_gguf", "dac-24khz-f16.gguf"),
        I("s.speaker_profile_cache_slots", 2, 0, 8, 1),
        I("s.max_input_tokens", 8192, 1),
    ]
    langs = ["en", "zh", "ja", "ko", "ar", "de", "fr", "es", "it", "pt", "ru", "nl"]
    return manifest("outetts", "Llama-OuteTTS 1.0", "offline", models,
                    caps(["reference"], True, langs, False), reference_rules(), advanced)


@family
def personaplex():
    models = [
        model("personaplex-q8", "personaplex_7b_q8_0", "q8", "PersonaPlex 7B Q8_0",
              desc="全双工语音模型，流式逐帧输出。"),
        model("personaplex-q8-2", "personaplex_7b_mimi_q8_0", "q8", "PersonaPlex 7B Q8_0（Mimi 量化）"),
    ]
    advanced = [
        F("o.temperature", 1, 0, 2),
        E("o.task", "tts", ["tts", "asr", "understand"]),
        I("o.top_k", 250, 0),
        I("o.text_top_k", 25, 0),
        F("o.max_seconds", 60, 1),
        S("o.system_prompt", ""),
        I("o.seed", -1),
        B("s.mem_saver", False),
        E("s.weight_type", "native", WEIGHT_TYPES),
        I("s.temporal_graph_arena_mb", 1024, 0, desc="时序 Transformer 的" + GRAPH_ARENA_HELP),
        I("s.mimi_weight_context_mb", 256, 0, desc="Mimi 编解码器的" + WEIGHT_CONTEXT_HELP),
        I("s.voice_prompt_cache_slots", 1, 0, 8, 1),
        E("s.attention", "eager", ["eager", "flash_attention"]),
    ]
    return manifest("personaplex", "PersonaPlex", "streaming", models,
                    caps(["reference"], True, ["en"], True), reference_rules(), advanced)


@family
def piper_tts():
    models = [model("piper_tts-q8", "piper_en_us_lessac_medium_q8_0", "q8", "Piper en_US Lessac Medium Q8_0",
                    sample_rate=22050)]
    advanced = [
        F("o.duration_scale", 1, 0.5, 2),
        F("o.variation", 0.667, 0, 1),
        F("o.duration_variation", 0.8, 0, 1),
        S("o.voice_id", "0"),
        S("o.phonemes", ""),
        E("s.compute_type", "f32"),
        B("s.mem_saver", False),
        S("s.espeak_data_dir", "espeak-ng-data"),
    ]
    return manifest("piper_tts", "Piper TTS", "offline", models,
                    caps(["base"], False, ["en-us"], False), [], advanced)


@family
def pocket_tts():
    variants = [
        ("16", "pocket_tts_en_bf16", "PocketTTS 英语 BF16"),
        ("16-2", "pocket_tts_fr_bf16", "PocketTTS 法语 BF16"),
        ("16-3", "pocket_tts_de_bf16", "PocketTTS 德语 BF16"),
        ("16-4", "pocket_tts_es_bf16", "PocketTTS 西班牙语 BF16"),
        ("q8", "pocket_tts_en_q8_0", "PocketTTS 英语 Q8_0"),
        ("q8-2", "pocket_tts_fr_q8_0", "PocketTTS 法语 Q8_0"),
        ("q8-3", "pocket_tts_de_q8_0", "PocketTTS 德语 Q8_0"),
        ("q8-4", "pocket_tts_es_q8_0", "PocketTTS 西班牙语 Q8_0"),
        ("q8-5", "pocket_tts_it_q8_0", "PocketTTS 意大利语 Q8_0"),
        ("q8-6", "pocket_tts_pt_q8_0", "PocketTTS 葡萄牙语 Q8_0"),
        ("orig", "pocket_tts_en_orig", "PocketTTS 英语（原始精度）"),
    ]
    models = [model("pocket_tts-" + suffix, pkg, "16" if suffix.startswith("16") else "q8", name)
              for suffix, pkg, name in variants]
    advanced = [F("o.temperature", 0.7, 0, 2)]
    return manifest("pocket_tts", "PocketTTS", "streaming", models,
                    caps(["reference"], True, ["en", "fr", "de", "es", "it", "pt"], True),
                    reference_rules(), advanced)


QWEN3_LANGUAGE_MAP = [
    ("zh", "Chinese"), ("en", "English"), ("ja", "Japanese"), ("ko", "Korean"), ("de", "German"),
    ("fr", "French"), ("ru", "Russian"), ("pt", "Portuguese"), ("es", "Spanish"), ("it", "Italian"),
]

QWEN3_PRESETS = [
    ("Vivian", "Vivian", "zh", "female", "明亮、略带锐气的年轻女声"),
    ("Serena", "Serena", "zh", "female", "温柔知性的年轻女声"),
    ("Uncle_Fu", "福叔", "zh", "male", "低沉醇厚的成熟男声"),
    ("Dylan", "Dylan", "zh", "male", "清爽自然的北京青年男声"),
    ("Eric", "Eric", "zh", "male", "活泼、略带沙哑的成都男声"),
    ("Ryan", "Ryan", "en", "male", "富有节奏感的活力男声"),
    ("Aiden", "Aiden", "en", "male", "阳光清澈的美式男声"),
    ("Ono_Anna", "小野杏", "ja", "female", "俏皮轻快的日语女声"),
    ("Sohee", "Sohee", "ko", "female", "温暖细腻的韩语女声"),
]


def qwen3_override(mode):
    rec = collections.OrderedDict([("voiceModes", [mode]), ("refTextRequired", False)])
    if mode == "reference":
        rec["refAudioMinSec"] = 3
        rec["refAudioMaxSec"] = 30
    return rec


def qwen3_base_options():
    return [
        F("o.temperature", 0.9, 0.1, 2, 0.05),
        I("o.top_k", 50, 0),
        I("o.max_tokens", 8192, 128, 32768, 128),
        E("s.qwen3_tts.weight_type", "native", WEIGHT_TYPES),
        I("s.qwen3_tts.voice_prompt_cache_slots", 1, 0, 8, 1, desc=NO_DESC),
    ]


@family
def qwen3_tts():
    src = ms_hf("Qwen/Qwen3-TTS-gguf", "audio-cpp/qwen3-tts-gguf")
    deps = ["Qwen3-TTS-Tokenizer-12Hz"]
    models = [
        model("qwen3-tts-1_7b-customvoice-16", "qwen3_tts_1_7b_customvoice_bf16", "16",
              "Qwen3-TTS 1.7B CustomVoice BF16", desc="内置 9 个精品音色，支持指令控制语气。",
              params="1.7B", size_gb=4.54, vram_gb=6.5, sources=src, deps=deps,
              capabilities=qwen3_override("preset")),
        model("qwen3-tts-1_7b-customvoice-q8", "qwen3_tts_1_7b_customvoice_q8_0", "q8",
              "Qwen3-TTS 1.7B CustomVoice Q8_0", params="1.7B", size_gb=2.46, vram_gb=4.0,
              sources=src, deps=deps, capabilities=qwen3_override("preset")),
        model("qwen3-tts-1_7b-voicedesign-16", "qwen3_tts_1_7b_voicedesign_bf16", "16",
              "Qwen3-TTS 1.7B VoiceDesign BF16", desc="用一句话描述声音，即可生成全新音色。",
              params="1.7B", size_gb=4.54, vram_gb=6.5, sources=src, deps=deps,
              capabilities=qwen3_override("design"), task="vdes"),
        model("qwen3-tts-1_7b-voicedesign-q8", "qwen3_tts_1_7b_voicedesign_q8_0", "q8",
              "Qwen3-TTS 1.7B VoiceDesign Q8_0", desc="声音设计的 8 位量化版本，显存更省。",
              params="1.7B", size_gb=2.46, vram_gb=4.0, sources=src, deps=deps,
              capabilities=qwen3_override("design"), task="vdes"),
        model("qwen3-tts-0_6b-base-16", "qwen3_tts_0_6b_base_bf16", "16",
              "Qwen3-TTS 0.6B Base BF16", desc="3 秒参考音频即可克隆音色。",
              params="0.6B", size_gb=1.83, vram_gb=3.0, sources=src, deps=deps,
              capabilities=qwen3_override("reference"), advanced=qwen3_base_options()),
        model("qwen3-tts-0_6b-base-q8", "qwen3_tts_0_6b_base_q8_0", "q8",
              "Qwen3-TTS 0.6B Base Q8_0", desc="音色克隆的 8 位量化版本，适合小显存。",
              params="0.6B", size_gb=1.02, vram_gb=2.0, sources=src, deps=deps,
              capabilities=qwen3_override("reference"), advanced=qwen3_base_options()),
    ]
    advanced = [
        F("o.temperature", 0.9, 0.1, 2, 0.05, desc=NO_DESC),
        F("o.top_p", 0.95, 0, 1),
        I("o.top_k", 50, 0),
        F("o.repetition_penalty", 1.05, 1),
        I("o.max_tokens", 8192, 128, 32768, 128, desc=NO_DESC),
        B("o.do_sample", True, desc=NO_DESC),
        F("o.depth_temperature", 0.9, 0, 2),
        E("s.qwen3_tts.weight_type", "native", WEIGHT_TYPES, desc=NO_DESC),
        E("s.qwen3_tts.perf_mode", "off", ["off", "flash_attention"], label="注意力性能模式（Q8 专享）",
          desc="仅对 Q8 权重生效：flash_attention 使用融合注意力内核，速度更快、显存更省。"),
        I("s.qwen3_tts.talker_graph_arena_mb", 1024, 0, desc="主干网络的" + GRAPH_ARENA_HELP),
        B("s.qwen3_tts.mem_saver", False),
    ]
    param_map = [
        rule("voice.preset", "voice", target="voice"),
        rule("voice.design", "instruct", target="options", when="capabilities.voiceModes.design"),
        rule("voice.reference", "voice_ref", target="voice_ref",
             when="capabilities.voiceModes.reference"),
        rule("voice.referenceText", "reference_text", target="reference_text"),
        rule("language", "language", "mapValue", value_map=QWEN3_LANGUAGE_MAP, on_unmapped="drop"),
        rule("decode.seed", "seed", "uint64ToString", when="capabilities.seed"),
    ]
    capabilities = caps(
        ["preset", "design"], False, [code for code, _ in QWEN3_LANGUAGE_MAP], False, max_chars=400,
        speed=speed_cap(False, "引擎尚未提供语速参数，可在指令中描述语速。", True),
        emotion=emotion_cap("none", "情感与语气可写进声音描述或指令文本。"),
        backends=("cuda", "vulkan", "cpu"),
        pending=["voice.preset", "seed", "speed", "emotion.text"])
    presets = [preset(*p) for p in QWEN3_PRESETS]
    return manifest("qwen3_tts", "Qwen3-TTS-1.7B", "offline", models, capabilities, param_map,
                    advanced, presets, vendor="QwenLM", min_version="0.8.0")


SANOTTS_LOCALES = [
    ("en", "英语"), ("de", "德语"), ("fr", "法语"), ("es", "西班牙语"), ("it", "意大利语"),
    ("pt-BR", "巴西葡萄牙语"), ("nl", "荷兰语"), ("pl", "波兰语"), ("ru", "俄语"), ("tr", "土耳其语"),
    ("ar-AE", "阿拉伯语（阿联酋）"), ("ar-MSA", "现代标准阿拉伯语"), ("ar-SA", "阿拉伯语（沙特）"),
    ("hi", "印地语"), ("ja", "日语"), ("ko", "韩语"), ("zh", "中文"), ("vi", "越南语"),
]


@family
def sanotts():
    models = []
    for index, (tag, lang_name) in enumerate(SANOTTS_LOCALES, start=1):
        mid = "sanotts-q8" if index == 1 else "sanotts-q8-%d" % index
        pkg = "sanotts_nano_%s_q8_0" % tag.lower().replace("-", "_")
        models.append(model(mid, pkg, "q8", "sanoTTS Nano %s Q8_0" % lang_name))
    advanced = [
        F("o.speed", 1, 0.5, 2),
        S("o.lang", "en"),
        S("o.phonemes", ""),
        S("o.voice_id", ""),
        E("s.compute_type", "f32"),
        B("s.mem_saver", False),
    ]
    return manifest("sanotts", "sanoTTS Nano", "offline", models,
                    caps(["base"], False, [tag for tag, _ in SANOTTS_LOCALES], False), [], advanced)


@family
def soprano_tts():
    models = [
        model("soprano_tts-16", "soprano_80m_bf16", "16", "Soprano 80M BF16"),
        model("soprano_tts-q8", "soprano_80m_q8_0", "q8", "Soprano 80M Q8_0"),
    ]
    advanced = [
        F("o.temperature", 0.3, 0, 2),
        I("o.top_k", 50, 0),
        E("o.text_chunk_mode", "default"),
        I("o.max_tokens", 512, 1),
        I("o.text_chunk_size", 120, 1),
        I("o.stream_frames_per_event", 4, 1),
        B("s.mem_saver", False),
    ]
    return manifest("soprano_tts", "Soprano", "streaming", models,
                    caps(["base"], False, ["en"], True), [], advanced)


@family
def sopro_tts():
    models = [
        model("sopro_tts-16", "sopro_v2_turbo_bf16", "16", "Sopro V2 Turbo BF16"),
        model("sopro_tts-q8", "sopro_v2_turbo_q8_0", "q8", "Sopro V2 Turbo Q8_0"),
    ]
    advanced = [
        F("o.temperature", 1, 0, 2),
        I("o.num_inference_steps", 8, 1, step=1),
        F("o.cfg_strength", 2, 0),
        I("o.stream_frames_per_event", 4, 1),
        E("o.text_chunk_mode", "default"),
        I("o.text_chunk_size", 120, 1),
        F("o.ref_seconds", 10, 1),
        I("o.seed", -1),
        B("s.mem_saver", False),
        E("s.weight_type", "native"),
        I("s.reference_mel_cache_slots", 2, 0, 8, 1),
    ]
    return manifest("sopro_tts", "Sopro V2 Turbo", "streaming", models,
                    caps(["reference"], True, ["en"], True), reference_rules(), advanced)


@family
def supertonic():
    models = [
        model("supertonic-16", "supertonic_3_bf16", "16", "Supertonic 3 BF16"),
        model("supertonic-16-2", "supertonic_3_lite_bf16", "16", "Supertonic 3 Lite BF16"),
        model("supertonic-q8", "supertonic_3_q8_0", "q8", "Supertonic 3 Q8_0"),
        model("supertonic-q8-2", "supertonic_3_lite_q8_0", "q8", "Supertonic 3 Lite Q8_0"),
    ]
    advanced = [I("o.num_inference_steps", 5, 1, step=1)]
    return manifest("supertonic", "Supertonic 3", "streaming", models,
                    caps(["base"], False, ["en", "ko", "es", "pt", "fr"], True), [], advanced)


@family
def vibevoice():
    models = [
        model("vibevoice-16", "vibevoice_1_5b_bf16", "16", "VibeVoice 1.5B BF16",
              desc="长篇多人对话合成，最多四位说话人。"),
        model("vibevoice-q8", "vibevoice_1_5b_q8_0", "q8", "VibeVoice 1.5B Q8_0",
              desc="1.5B 的 8 位量化版本。"),
        model("vibevoice-q8-2", "vibevoice_large_q8_0", "q8", "VibeVoice Large Q8_0",
              desc="7B 大模型的 8 位量化版本，表现力更强。"),
    ]
    advanced = [F("o.guidance_scale", 1.3, 0)]
    param_map = [
        rule("text", "input", "ensureSpeakerPrefix", "input"),
        rule("voice.samples", "voice_samples", target="options"),
    ]
    return manifest("vibevoice", "VibeVoice", "offline", models,
                    caps(["base", "multispeaker"], False, ["en", "zh"], False), param_map, advanced)


@family
def vieneu_v3_turbo():
    models = [
        model("vieneu_v3_turbo-16", "vieneu_tts_v3_turbo_bf16", "16", "VieNeu-TTS v3 Turbo BF16"),
        model("vieneu_v3_turbo-q8", "vieneu_tts_v3_turbo_q8_0", "q8", "VieNeu-TTS v3 Turbo Q8_0"),
        model("vieneu_v3_turbo-q8-2", "vieneu_tts_v3_turbo_lite_q8_0", "q8", "VieNeu-TTS v3 Turbo Lite Q8_0"),
    ]
    advanced = [F("o.temperature", 1, 0, 2)]
    return manifest("vieneu_v3_turbo", "VieNeu-TTS v3 Turbo", "offline", models,
                    caps(["reference"], True, ["vi", "en"], False), reference_rules(), advanced)


@family
def voxcpm1():
    models = [model("voxcpm1-q8", "voxcpm1_0_5b_q8_0", "q8", "VoxCPM1 0.5B Q8_0")]
    advanced = [
        F("o.guidance_scale", 2, 0),
        I("o.num_inference_steps", 10, 1, step=1),
        I("o.max_tokens", 4096, 1),
        I("o.min_tokens", 2, 0),
        E("o.text_chunk_mode", "default", CHUNK_MODES),
        I("o.text_chunk_size", 200, 1),
        B("o.retry_badcase", True),
        I("o.retry_badcase_max_times", 3, 0),
        F("o.retry_badcase_ratio_threshold", 6, 1),
        B("o.normalize", True),
        B("o.denoise", False),
        S("o.prompt_text", ""),
        I("o.stream_frames_per_event", 4, 1),
        I("o.seed", -1),
        F("o.stop_threshold", 0.5, 0, 1),
        I("o.pre_tail_tokens", 8, 0),
        B("o.trim_tail", True),
        F("o.edge_fade_duration_sec", 0.01, 0),
        I("s.locdit_weight_context_mb", 256, 0),
        B("s.aggressive_mem_saver", False),
        E("s.weight_type", "native", WEIGHT_TYPES),
        I("s.minicpm_graph_arena_mb", 512, 0),
        I("s.locdit_graph_arena_mb", 256, 0),
        I("s.minicpm_weight_context_mb", 256, 0),
        I("s.prompt_cache_slots", 1, 0, 8, 1),
        S("s.denoiser_gguf", "zipenhancer-f16.gguf"),
    ]
    return manifest("voxcpm1", "VoxCPM1", "streaming", models,
                    caps(["reference"], True, ["zh", "en"], True), reference_rules(), advanced)


VOXCPM2_LANGUAGES = [
    "zh", "en", "ja", "ko", "de", "fr", "es", "it", "pt", "ru", "ar", "th", "vi", "id", "ms",
    "hi", "nl", "pl", "tr", "sv", "da", "fi", "el", "cs", "hu", "ro", "uk", "he", "fa", "yue",
]


@family
def voxcpm2():
    src = ms_hf("OpenBMB/VoxCPM2-gguf", "audio-cpp/voxcpm2-gguf")
    models = [
        model("voxcpm2-16", "voxcpm2_2b_bf16", "16", "VoxCPM2 2B BF16",
              desc="支持声音设计、风格指令与可控克隆。", params="2B",
              size_gb=4.68, vram_gb=7.0, sources=src),
        model("voxcpm2-q8", "voxcpm2_2b_q8_0", "q8", "VoxCPM2 2B Q8_0",
              desc="8 位量化版本，8 GB 显卡可用。", params="2B", size_gb=2.61, vram_gb=4.5,
              sources=src),
    ]
    advanced = [
        F("o.guidance_scale", 2, 0),
        I("o.num_inference_steps", 10, 1, step=1),
        E("o.text_chunk_mode", "default", CHUNK_MODES),
        E("o.voxcpm2.chunk_strategy", "auto", ["auto", "fixed", "grow"]),
        B("o.normalize", False),
        B("o.denoise", False),
        B("s.voxcpm2.load_denoiser", False),
        E("s.voxcpm2.weight_type", "native", WEIGHT_TYPES),
    ]
    param_map = [
        rule("prosody.speed", "speed", when="capabilities.speed.supported"),
        rule("decode.seed", "seed", "uint64ToString"),
        rule("voice.design", transform="inlinePrefixParen", target="input"),
        rule("prosody.stylePrompt", transform="inlinePrefixParen", target="input"),
    ] + reference_rules()
    capabilities = caps(
        ["base", "design", "reference"], False, VOXCPM2_LANGUAGES, True, max_chars=500, seed=True,
        speed=speed_cap(False, "引擎不提供语速参数，可在风格指令中描述语速。"),
        emotion=emotion_cap("text", "风格/情感指令以括号前缀内联：(<描述>)<文本>"),
        backends=("cuda", "vulkan", "cpu"),
        pending=["pronunciation", "emotion.text", "advanced.normalize", "advanced.denoise",
                 "advanced.load_denoiser"],
        ref_range=(5, 30))
    return manifest("voxcpm2", "VoxCPM2", "streaming", models, capabilities, param_map, advanced,
                    vendor="OpenBMB", min_version="0.8.0",
                    request_options=collections.OrderedDict([("retry_badcase", False)]))


@family
def zipvoice():
    models = [
        model("zipvoice-q8", "zipvoice_q8_0", "q8", "ZipVoice Q8_0"),
        model("zipvoice-q8-2", "zipvoice_distill_q8_0", "q8", "ZipVoice Distill Q8_0"),
    ]
    advanced = [
        I("o.num_inference_steps", 16, 1, step=1),
        F("o.guidance_scale", 1, 0),
        F("o.t_shift", 0.5, 0, 1),
        F("o.speed", 1, 0.5, 2),
        I("s.text_encoder_graph_arena_mb", 128, 0),
        E("o.sampler_mode", "euler", ["euler", "midpoint", "rk4"]),
        F("o.cross_fade_duration_sec", 0.05, 0),
        E("o.text_chunk_mode", "default"),
        I("o.seed", -1),
        B("o.trim_tail", True),
        I("s.vocoder_weight_context_mb", 128, 0),
        S("s.vocoder_gguf", "vocos-mel-24khz-f16.gguf"),
        I("s.fm_decoder_graph_arena_mb", 512, 0),
        S("s.token_file", "tokens.txt", label="词表文件", desc="文本词表文件，位于模型包目录内。"),
        I("s.prompt_feature_cache_slots", 2, 0, 8, 1),
    ]
    return manifest("zipvoice", "ZipVoice", "offline", models,
                    caps(["reference"], True, ["zh", "en"], False), reference_rules(), advanced)


# ---------------------------------------------------------------------------
# Server template
# ---------------------------------------------------------------------------

TEMPLATE_SIZE = 823


def server_template():
    rec = collections.OrderedDict()
    rec["_comment"] = [
        "推理服务运行时配置模板：每次启动推理服务前，用用户设置覆盖顶层字段并列出已安装的模型包，写入 cache/server.runtime.json。",
        "port 为 0 表示启动时自动选择空闲端口；host 固定为 127.0.0.1。",
        "用户把推理后端设为 auto 时采用这里的 backend；为空或同为 auto 时改用 cpu。",
        "threads 为 0 表示使用物理核心数；其余数值均由设置中的对应项覆盖。",
        "models 与 voice_dir 由程序生成，此处内容不会生效。",
    ]
    rec["host"] = "127.0.0.1"
    rec["port"] = 0
    rec["backend"] = "cuda"
    rec["device"] = 0
    rec["threads"] = 0
    rec["lazy_load"] = True
    rec["max_loaded_models"] = 1
    rec["idle_unload_ms"] = 600000
    rec["min_free_memory_mb"] = 1024
    rec["busy_timeout_ms"] = 300000
    rec["voice_dir"] = ""
    rec["models"] = []
    return rec


# ---------------------------------------------------------------------------
# Output
# ---------------------------------------------------------------------------


def render(value):
    return json.dumps(value, indent=2, ensure_ascii=False) + "\n"


def write_file(path, text):
    data = text.encode("utf-8")
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return len(data)


# ---------------------------------------------------------------------------
# Checks: the shipped facts, verified on the files as written
# ---------------------------------------------------------------------------

# family: name, mode, ready s, models, quants, maxChars, voiceModes, streaming, rules, advanced, presets
FAMILY_TABLE = """
audio8_tts|Audio8 TTS Preview 0.6B|streaming|120|1|q8|300|reference|true|2|17|0
auk|AuK|offline|120|9|16, f32, q8|300|reference|false|2|12|0
breeze_tts|BreezeTTS 2|streaming|120|2|16, q8|300|reference|true|2|19|0
chatterbox|Chatterbox|offline|120|3|16, q8|300|reference|false|2|1|0
chatterbox_turbo|Chatterbox Turbo|offline|120|2|16, q8|300|base|false|0|1|0
confucius4_tts|Confucius4-TTS|streaming|120|1|q8|300|reference|true|2|21|0
cosyvoice3|CosyVoice3-0.5B|offline|120|2|f32, q8|300|reference|false|4|10|0
dots_tts|DotTTS|streaming|120|6|16, q8|300|reference|true|2|28|0
dramabox|DramaBox|offline|120|1|q8|300|reference|false|2|15|0
echo_tts|Echo-TTS|offline|120|2|16, q8|300|reference|false|2|11|0
f5_tts|F5-TTS|offline|120|9|q8|300|reference|false|2|12|0
firered_audio|FireRedAudio|offline|120|2|q8|300|reference|false|2|21|0
fireredtts3|FireRedTTS3|offline|120|4|q8|300|reference|false|2|16|0
fish_audio|Fish Audio S2 Pro|offline|120|2|16, q8|300|reference|false|2|17|0
glm_tts|GLM-TTS|offline|120|1|q8|300|reference|false|2|17|0
higgs_audio_tts|Higgs Audio v3 TTS|offline|120|2|16, q8|300|reference|false|2|1|0
index_tts2|IndexTTS-2.5|offline|180|2|16, q8|300|reference|false|10|17|0
inflect_v2|Inflect Micro v2|offline|120|1|q8|300|base|false|0|7|0
irodori_tts|Irodori-TTS|offline|120|7|16, q8|300|reference|false|2|30|0
kitten_tts|KittenTTS Mini 0.8|offline|120|1|q8|300|base|false|0|11|0
kokoro_tts|Kokoro 82M|offline|120|2|16, q8|300|base, preset|false|3|15|53
magpie_tts|MagpieTTS Multilingual 357M|offline|120|2|q8|300|base|false|0|13|0
miotts|MioTTS|offline|120|3|16, q8|300|reference|false|2|1|0
moss_tts_local|MOSS-TTS-Local|offline|120|2|16, q8|300|reference|false|2|1|0
moss_tts_nano|MOSS-TTS-Nano|offline|120|2|16, q8|300|reference|false|2|1|0
neutts|NeuTTS|streaming|120|1|q8|300|base|true|0|14|0
omnivoice|OmniVoice|streaming|120|4|16, q8|300|reference|true|2|1|0
outetts|Llama-OuteTTS 1.0|offline|120|1|q8|300|reference|false|2|20|0
personaplex|PersonaPlex|streaming|120|2|q8|300|reference|true|2|13|0
piper_tts|Piper TTS|offline|120|1|q8|300|base|false|0|8|0
pocket_tts|PocketTTS|streaming|120|11|16, q8|300|reference|true|2|1|0
qwen3_tts|Qwen3-TTS-1.7B|offline|120|6|16, q8|400|preset, design|false|6|11|9
sanotts|sanoTTS Nano|offline|120|18|q8|300|base|false|0|6|0
soprano_tts|Soprano|streaming|120|2|16, q8|300|base|true|0|7|0
sopro_tts|Sopro V2 Turbo|streaming|120|2|16, q8|300|reference|true|2|11|0
supertonic|Supertonic 3|streaming|120|4|16, q8|300|base|true|0|1|0
vibevoice|VibeVoice|offline|120|3|16, q8|300|base, multispeaker|false|2|1|0
vieneu_v3_turbo|VieNeu-TTS v3 Turbo|offline|120|3|16, q8|300|reference|false|2|1|0
voxcpm1|VoxCPM1|streaming|120|1|q8|300|reference|true|2|26|0
voxcpm2|VoxCPM2|streaming|120|2|16, q8|500|base, design, reference|true|6|8|0
zipvoice|ZipVoice|offline|120|2|q8|300|reference|false|2|15|0
"""

RICH_FAMILIES = ["cosyvoice3", "index_tts2", "qwen3_tts", "voxcpm2"]

RICH_VENDORS = {
    "cosyvoice3": "FunAudioLLM（阿里通义）",
    "index_tts2": "bilibili IndexTeam",
    "qwen3_tts": "QwenLM",
    "voxcpm2": "OpenBMB",
}

RICH_PENDING = {
    "cosyvoice3": ["speed", "seed", "emotion.text", "pronunciation", "language"],
    "index_tts2": ["pronunciation"],
    "qwen3_tts": ["voice.preset", "seed", "speed", "emotion.text"],
    "voxcpm2": ["pronunciation", "emotion.text", "advanced.normalize", "advanced.denoise",
                "advanced.load_denoiser"],
}

REFERENCE_RULE_FAMILIES = (
    "audio8_tts auk breeze_tts chatterbox confucius4_tts dots_tts dramabox echo_tts f5_tts "
    "firered_audio fireredtts3 fish_audio glm_tts higgs_audio_tts irodori_tts miotts "
    "moss_tts_local moss_tts_nano omnivoice outetts personaplex pocket_tts sopro_tts "
    "vieneu_v3_turbo voxcpm1 zipvoice").split()

RULELESS_FAMILIES = (
    "chatterbox_turbo inflect_v2 kitten_tts magpie_tts neutts piper_tts sanotts soprano_tts "
    "supertonic").split()

# logical | upstream | transform | target | when ("-" = absent)
SPECIAL_RULES = {
    "cosyvoice3": """
voice.reference|voice_ref|-|voice_ref|-
voice.referenceText|reference_text|-|reference_text|-
prosody.speed|speed|-|-|capabilities.speed.supported
decode.seed|seed|uint64ToString|-|capabilities.seed
""",
    "index_tts2": """
voice.reference|voice_ref|-|voice_ref|-
voice.referenceText|reference_text|-|reference_text|-
prosody.speed|duration_factor|durationFactorInvert|options|capabilities.speed.supported
language|language|-|options|-
decode.seed|seed|uint64ToString|-|-
prosody.emotionVector|emotion_vector|emotionVectorToArray|options|-
prosody.emotionStrength|emotion_alpha|-|options|-
prosody.emotionText|emotion_text|-|options|-
prosody.emotionFromText|use_emotion_text|-|options|-
prosody.emotionRandom|use_random_emotion|-|options|-
""",
    "kokoro_tts": """
language|voice|mapValue|voice|-
voice.preset|voice|-|voice|-
language|language|-|language|-
""",
    "qwen3_tts": """
voice.preset|voice|-|voice|-
voice.design|instruct|-|options|capabilities.voiceModes.design
voice.reference|voice_ref|-|voice_ref|capabilities.voiceModes.reference
voice.referenceText|reference_text|-|reference_text|-
language|language|mapValue|-|-
decode.seed|seed|uint64ToString|-|capabilities.seed
""",
    "vibevoice": """
text|input|ensureSpeakerPrefix|input|-
voice.samples|voice_samples|-|options|-
""",
    "voxcpm2": """
prosody.speed|speed|-|-|capabilities.speed.supported
decode.seed|seed|uint64ToString|-|-
voice.design|-|inlinePrefixParen|input|-
prosody.stylePrompt|-|inlinePrefixParen|input|-
voice.reference|voice_ref|-|voice_ref|-
voice.referenceText|reference_text|-|reference_text|-
""",
}

EXPECTED_MAPS = {
    "kokoro_tts": {
        "en": "af_heart", "en-us": "af_heart", "en-gb": "bf_alice", "es": "ef_dora",
        "fr-fr": "ff_siwis", "hi": "hf_alpha", "it": "if_sara", "ja": "jf_alpha",
        "pt": "pf_dora", "pt-br": "pf_dora", "zh": "zf_xiaobei", "zh-cn": "zf_xiaobei",
    },
    "qwen3_tts": {
        "zh": "Chinese", "en": "English", "ja": "Japanese", "ko": "Korean", "de": "German",
        "fr": "French", "ru": "Russian", "pt": "Portuguese", "es": "Spanish", "it": "Italian",
    },
}

# (family, variant id or None, key): expected subset of the option record
TELLING_OPTIONS = [
    ("qwen3_tts", None, {"key": "options.temperature", "type": "float", "label": "采样温度",
                         "default": 0.9, "min": 0.1, "max": 2, "step": 0.05}),
    ("qwen3_tts", None, {"key": "options.max_tokens", "type": "int", "label": "最大生成 token",
                         "default": 8192, "min": 128, "max": 32768, "step": 128}),
    ("qwen3_tts", None, {"key": "options.do_sample", "type": "bool", "label": "启用随机采样",
                         "default": True}),
    ("qwen3_tts", None, {"key": "session.qwen3_tts.weight_type", "type": "enum",
                         "label": "权重存储类型", "default": "native",
                         "options": ["native", "f32", "f16", "bf16", "q8_0"]}),
    ("qwen3_tts", None, {"key": "session.qwen3_tts.perf_mode", "type": "enum",
                         "label": "注意力性能模式（Q8 专享）", "default": "off",
                         "options": ["off", "flash_attention"], "desc": True}),
    ("audio8_tts", None, {"key": "options.text_chunk_mode", "type": "enum", "label": "分块模式",
                          "default": "word_budget"}),
    ("audio8_tts", None, {"key": "options.max_tokens", "type": "int", "label": "最大生成 token",
                          "default": 1024, "min": 1}),
    ("auk", None, {"key": "session.variant", "type": "enum", "label": "调度变体",
                   "default": "base", "options": ["base", "flash"]}),
    ("breeze_tts", None, {"key": "options.guidance_scale", "type": "float", "label": "CFG 强度",
                          "default": 1, "min": 0}),
    ("auk", None, {"key": "session.qwen_gguf", "type": "string", "label": "条件模型文件",
                   "default": "qwen2.5-omni-3b-bf16.gguf"}),
    ("kitten_tts", None, {"key": "session.max_input_tokens", "type": "int",
                          "label": "最大输入词元数", "default": 512, "min": 1, "max": 512}),
    ("qwen3_tts", "qwen3-tts-0_6b-base-q8", {"key": "session.qwen3_tts.voice_prompt_cache_slots",
                                             "type": "int", "label": "音色提示缓存槽", "default": 1,
                                             "min": 0, "max": 8, "step": 1}),
]


class Checker:
    def __init__(self):
        self.failures = []

    def eq(self, what, actual, expected):
        if actual != expected:
            self.failures.append("%s: expected %r, got %r" % (what, expected, actual))

    def true(self, what, cond):
        if not cond:
            self.failures.append(what)


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def parse_rules(text):
    out = []
    for line in text.strip().splitlines():
        parts = [None if p == "-" else p for p in line.split("|")]
        out.append(parts)
    return out


def check_registry(manifests, sizes):
    c = Checker()
    table = {}
    for line in FAMILY_TABLE.strip().splitlines():
        f = line.split("|")
        table[f[0]] = f
    c.eq("family count", len(manifests), 41)
    c.eq("family set", sorted(manifests), sorted(table))

    all_models = []
    all_options = []  # (family, variant id or None, option)
    for fam in sorted(manifests):
        m = manifests[fam]
        row = table.get(fam)
        if row is None:
            continue
        _, name, mode, ready, n_models, quants, max_chars, voice_modes, streaming, n_rules, \
            n_adv, n_presets = row
        w = fam + ": "
        c.eq(w + "key order", list(m.keys())[:9],
             ["family", "name", "vendor", "minAudioCppVersion", "models", "service",
              "capabilities", "paramMap", "advanced"])
        c.eq(w + "family", m["family"], fam)
        c.eq(w + "name", m["name"], name)
        c.eq(w + "vendor", m["vendor"], RICH_VENDORS.get(fam, PLACEHOLDER_VENDOR))
        c.eq(w + "minAudioCppVersion", m["minAudioCppVersion"],
             "0.8.0" if fam in RICH_FAMILIES else "0.8.2")
        svc = m["service"]
        c.eq(w + "service.task", svc["task"], "tts")
        c.eq(w + "service.mode", svc["mode"], mode)
        c.eq(w + "readyTimeoutSec", svc["readyTimeoutSec"], int(ready))
        if fam == "voxcpm2":
            c.eq(w + "requestOptions", svc.get("requestOptions"), {"retry_badcase": False})
        else:
            c.true(w + "unexpected requestOptions", "requestOptions" not in svc)
        c.eq(w + "model count", len(m["models"]), int(n_models))
        c.eq(w + "quants", ", ".join(sorted({v["quant"] for v in m["models"]})), quants)
        cap = m["capabilities"]
        c.eq(w + "maxChars", cap["maxChars"], int(max_chars))
        c.eq(w + "voiceModes", ", ".join(cap["voiceModes"]), voice_modes)
        c.eq(w + "streaming", cap["streaming"], streaming == "true")
        c.eq(w + "streaming == mode", cap["streaming"], svc["mode"] == "streaming")
        c.eq(w + "rule count", len(m["paramMap"]), int(n_rules))
        c.eq(w + "advanced count", len(m["advanced"]), int(n_adv))
        c.eq(w + "preset count", len(m.get("presets", [])), int(n_presets))
        if int(n_presets) == 0:
            c.true(w + "unexpected presets key", "presets" not in m)
        for v in m["models"]:
            all_models.append((fam, v))
            for o in v.get("advanced", []):
                all_options.append((fam, v["id"], o))
        for o in m["advanced"]:
            all_options.append((fam, None, o))
    check_models(c, manifests, all_models)
    check_capabilities(c, manifests)
    check_param_maps(c, manifests)
    check_presets(c, manifests)
    check_options(c, manifests, all_options)
    for fam, size in sorted(sizes.items()):
        c.true("%s.json is %d bytes, more than 14 kB" % (fam, size), size <= 14000)
    return c, all_models, all_options


def check_models(c, manifests, all_models):
    c.eq("variants", len(all_models), 134)
    per_family = collections.Counter(f for f, _ in all_models)
    c.eq("variants per family range", (min(per_family.values()), max(per_family.values())), (1, 18))
    c.eq("quant counts", dict(collections.Counter(v["quant"] for _, v in all_models)),
         {"q8": 95, "16": 35, "f32": 4})
    c.eq("sampleRate counts", dict(collections.Counter(v["sampleRate"] for _, v in all_models)),
         {24000: 130, 22050: 2, 48000: 2})
    ids = [v["id"] for _, v in all_models]
    pkgs = [v["packageId"] for _, v in all_models]
    c.eq("duplicate model ids", sorted(i for i, n in collections.Counter(ids).items() if n > 1), [])
    c.eq("duplicate package ids", sorted(p for p, n in collections.Counter(pkgs).items() if n > 1), [])
    key_order = ["id", "packageId", "quant", "name", "desc", "params", "sampleRate", "sizeGb",
                 "vramGb", "sources", "deps", "capabilities", "presets", "advanced", "task"]
    for fam, v in all_models:
        w = "%s/%s: " % (fam, v["id"])
        keys = list(v.keys())
        c.eq(w + "key order", keys, [k for k in key_order if k in v])
        c.true(w + "packageId form", re.fullmatch(r"[a-z0-9]+(_[a-z0-9]+)*", v["packageId"]) is not None)
        other = re.search(r"-(orig|native|q4_k)(-\d+)?$", v["id"])
        if other:
            c.eq(w + "quant of other precision", v["quant"], "q8")
            c.true(w + "packageId ending", v["packageId"].endswith("_" + other.group(1)))
        else:
            ending = {"q8": ("_q8_0",), "16": ("_bf16", "_f16"), "f32": ("_f32",)}[v["quant"]]
            c.true(w + "packageId ending", v["packageId"].endswith(ending))
            if fam == "qwen3_tts":
                pattern = r"qwen3-tts-[0-9]_[0-9]b-[a-z]+-(16|q8)"
                c.true(w + "id pattern", re.fullmatch(pattern, v["id"]) is not None
                       and v["id"].endswith("-" + v["quant"]))
            elif fam == "index_tts2":
                c.true(w + "id pattern", re.fullmatch(r"index-tts-2_5-(16|q8)", v["id"]) is not None)
            else:
                c.true(w + "id pattern",
                       re.fullmatch(re.escape(fam) + "-" + v["quant"] + r"(-\d+)?", v["id"]) is not None)
    count = lambda pred: sum(1 for f, v in all_models if pred(f, v))
    c.eq("desc", count(lambda f, v: "desc" in v), 21)
    c.eq("params/sizeGb/vramGb together", count(lambda f, v: all(k in v for k in ("params", "sizeGb", "vramGb"))), 12)
    c.eq("params/sizeGb/vramGb any", count(lambda f, v: any(k in v for k in ("params", "sizeGb", "vramGb"))), 12)
    c.eq("params/sizeGb/vramGb families", sorted({f for f, v in all_models if "params" in v}), RICH_FAMILIES)
    c.eq("sources", count(lambda f, v: "sources" in v), 33)
    c.eq("sources hf only", count(lambda f, v: list(v.get("sources", {}).keys()) == ["hf"]), 21)
    c.eq("sources modelscope+hf", count(lambda f, v: list(v.get("sources", {}).keys()) == ["modelscope", "hf"]), 12)
    c.eq("sources community", count(lambda f, v: "community" in v.get("sources", {})), 0)
    for f, v in all_models:
        for repo in v.get("sources", {}).values():
            c.true("%s: source form %r" % (v["id"], repo), re.fullmatch(r"[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+", repo) is not None)
    c.eq("deps", count(lambda f, v: "deps" in v), 134)
    c.eq("deps empty", count(lambda f, v: v.get("deps") == []), 126)
    c.eq("deps tokenizer", count(lambda f, v: f == "qwen3_tts" and v.get("deps") == ["Qwen3-TTS-Tokenizer-12Hz"]), 6)
    c.eq("deps index", count(lambda f, v: f == "index_tts2" and v.get("deps") == ["w2v-bert-2.0", "MaskGCT", "CAMPPlus", "BigVGAN"]), 2)
    c.eq("capabilities overrides", count(lambda f, v: "capabilities" in v), 6)
    c.eq("capabilities overrides in qwen3_tts", count(lambda f, v: f == "qwen3_tts" and "capabilities" in v), 6)
    c.eq("variant advanced", sorted((f, len(v["advanced"])) for f, v in all_models if "advanced" in v),
         [("fireredtts3", 14), ("fireredtts3", 14), ("qwen3_tts", 5), ("qwen3_tts", 5)])
    c.eq("task", [(f, v["task"]) for f, v in all_models if "task" in v], [("qwen3_tts", "vdes")] * 2)
    c.eq("variant presets", count(lambda f, v: "presets" in v), 0)
    qwen = {v["id"]: v for f, v in all_models if f == "qwen3_tts"}
    cv_q8 = qwen.get("qwen3-tts-1_7b-customvoice-q8", {})
    c.true("qwen3-tts-1_7b-customvoice-q8 has no desc and no task", "desc" not in cv_q8 and "task" not in cv_q8 and cv_q8)
    vd16 = qwen.get("qwen3-tts-1_7b-voicedesign-16", {})
    c.true("qwen3-tts-1_7b-voicedesign-16 has desc and task", "desc" in vd16 and vd16.get("task") == "vdes")
    c.true("qwen3-tts-1_7b-customvoice-16 exists with quant 16",
           qwen.get("qwen3-tts-1_7b-customvoice-16", {}).get("quant") == "16")
    c.true("index-tts-2_5-q8 exists", any(v["id"] == "index-tts-2_5-q8" for f, v in all_models))
    c.eq("auk f32 ids", [v["id"] for f, v in all_models if f == "auk" and v["quant"] == "f32"],
         ["auk-f32", "auk-f32-2", "auk-f32-3"])
    tasks = [v.get("task") for f, v in all_models if f == "qwen3_tts" and "VoiceDesign" in v["name"]]
    c.eq("qwen3_tts VoiceDesign tasks", tasks, ["vdes", "vdes"])


def check_capabilities(c, manifests):
    caps_of = {f: m["capabilities"] for f, m in manifests.items()}
    modes = collections.Counter(tuple(cp["voiceModes"]) for cp in caps_of.values())
    c.eq("voiceModes counts", dict(modes), {
        ("reference",): 28, ("base",): 9, ("base", "preset"): 1, ("preset", "design"): 1,
        ("base", "multispeaker"): 1, ("base", "design", "reference"): 1})
    c.eq("voiceModes specials", sorted((f, tuple(cp["voiceModes"])) for f, cp in caps_of.items()
                                       if len(cp["voiceModes"]) > 1),
         [("kokoro_tts", ("base", "preset")), ("qwen3_tts", ("preset", "design")),
          ("vibevoice", ("base", "multispeaker")), ("voxcpm2", ("base", "design", "reference"))])
    cloning = {f for f, cp in caps_of.items() if "reference" in cp["voiceModes"]}
    c.eq("cloning families", len(cloning), 29)
    c.eq("refTextRequired true", sum(cp["refTextRequired"] for cp in caps_of.values()), 26)
    c.true("refTextRequired only in cloning families",
           all(f in cloning for f, cp in caps_of.items() if cp["refTextRequired"]))
    c.eq("index_tts2 refTextRequired", caps_of["index_tts2"]["refTextRequired"], False)
    ranges = collections.Counter()
    for f, cp in caps_of.items():
        has = ("refAudioMinSec" in cp, "refAudioMaxSec" in cp)
        c.eq(f + ": reference range present", has, (f in cloning, f in cloning))
        if f in cloning:
            ranges[(cp["refAudioMinSec"], cp["refAudioMaxSec"])] += 1
    c.eq("reference ranges", dict(ranges), {(3, 30): 28, (5, 30): 1})
    c.eq("voxcpm2 range", (caps_of["voxcpm2"].get("refAudioMinSec"), caps_of["voxcpm2"].get("refAudioMaxSec")), (5, 30))
    lens = [len(cp["languages"]) for cp in caps_of.values()]
    c.eq("languages range", (min(lens), max(lens)), (1, 45))
    c.eq("auk languages", caps_of["auk"]["languages"], ["auto"])
    c.eq("audio8_tts languages", (len(caps_of["audio8_tts"]["languages"]), caps_of["audio8_tts"]["languages"][0]), (12, "auto"))
    fr3 = caps_of["fireredtts3"]["languages"]
    c.eq("fireredtts3 languages", (len(fr3), fr3[:3], fr3[24], fr3[-1], sum(t.startswith("ZH_") for t in fr3)),
         (45, ["Chinese", "English", "Cantonese"], "ZH_Anhui", "ZH_Yunnan", 21))
    singles = sorted(cp["languages"][0] for cp in caps_of.values()
                     if len(cp["languages"]) == 1 and " " in cp["languages"][0] or cp["languages"] == ["multilingual"])
    c.eq("descriptive language lists", singles, ["100+ languages", "600+ languages", "80+ languages", "multilingual"])
    all_tags = {t for cp in caps_of.values() for t in cp["languages"]}
    for tag in ["en-us", "en-gb", "fr-fr", "pt-br", "pt-BR", "ar-AE", "ar-MSA", "ar-SA", "yue"]:
        c.true("language tag %s present" % tag, tag in all_tags)
    pending_speed = [f for f, cp in caps_of.items()
                     if cp["speed"]["supported"] is False and cp["speed"].get("pendingVerification") is True]
    c.eq("speed pending", len(pending_speed), 39)
    c.eq("speed notes", sorted(f for f, cp in caps_of.items() if "note" in cp["speed"]),
         ["cosyvoice3", "index_tts2", "qwen3_tts", "voxcpm2"])
    c.eq("voxcpm2 speed keys", (caps_of["voxcpm2"]["speed"]["supported"], sorted(caps_of["voxcpm2"]["speed"])),
         (False, ["note", "supported"]))
    c.eq("index_tts2 speed", (caps_of["index_tts2"]["speed"]["supported"], sorted(caps_of["index_tts2"]["speed"])),
         (True, ["note", "supported"]))
    emo = collections.Counter(cp["emotion"]["mode"] for cp in caps_of.values())
    c.eq("emotion modes", dict(emo), {"none": 39, "vector": 1, "text": 1})
    c.eq("emotion vector family", [f for f, cp in caps_of.items() if cp["emotion"]["mode"] == "vector"], ["index_tts2"])
    c.eq("emotion notes", sorted(f for f, cp in caps_of.items() if "note" in cp["emotion"]),
         ["cosyvoice3", "qwen3_tts", "voxcpm2"])
    c.eq("voxcpm2 emotion", caps_of["voxcpm2"]["emotion"],
         {"mode": "text", "note": "风格/情感指令以括号前缀内联：(<描述>)<文本>"})
    c.true("pronunciation empty", all(cp["pronunciation"] == [] for cp in caps_of.values()))
    c.eq("streaming true", sum(cp["streaming"] for cp in caps_of.values()), 13)
    c.eq("modes", dict(collections.Counter(m["service"]["mode"] for m in manifests.values())),
         {"offline": 28, "streaming": 13})
    c.eq("maxChars", dict(collections.Counter(cp["maxChars"] for cp in caps_of.values())), {300: 39, 400: 1, 500: 1})
    c.eq("seed true", sorted(f for f, cp in caps_of.items() if cp["seed"]), ["index_tts2", "voxcpm2"])
    c.eq("backendSupport", dict(collections.Counter(tuple(cp.get("backendSupport", ())) for cp in caps_of.values())),
         {("cuda",): 37, ("cuda", "vulkan", "cpu"): 4})
    c.eq("backendSupport wide", sorted(f for f, cp in caps_of.items() if len(cp.get("backendSupport", ())) == 3),
         RICH_FAMILIES)
    for f, cp in caps_of.items():
        if f in RICH_PENDING:
            expected = RICH_PENDING[f]
        elif f == "kokoro_tts":
            expected = [p for p in PENDING_DEFAULT if p != "voiceModes"]
        else:
            expected = PENDING_DEFAULT
        c.eq(f + ": pendingVerification", cp.get("pendingVerification"), expected)
        c.eq(f + ": capability key order", list(cp.keys()),
             [k for k in ["voiceModes", "refTextRequired", "refAudioMinSec", "refAudioMaxSec",
                          "languages", "speed", "emotion", "pronunciation", "streaming",
                          "maxChars", "seed", "backendSupport", "pendingVerification"] if k in cp])
    overrides = [v["capabilities"] for v in manifests["qwen3_tts"]["models"]]
    c.eq("qwen3_tts overrides", overrides, [
        {"voiceModes": ["preset"], "refTextRequired": False},
        {"voiceModes": ["preset"], "refTextRequired": False},
        {"voiceModes": ["design"], "refTextRequired": False},
        {"voiceModes": ["design"], "refTextRequired": False},
        {"voiceModes": ["reference"], "refTextRequired": False, "refAudioMinSec": 3, "refAudioMaxSec": 30},
        {"voiceModes": ["reference"], "refTextRequired": False, "refAudioMinSec": 3, "refAudioMaxSec": 30},
    ])


def check_param_maps(c, manifests):
    total = sum(len(m["paramMap"]) for m in manifests.values())
    c.eq("parameter-map rules", total, 83)
    ref = [["voice.reference", "voice_ref", None, "voice_ref", None],
           ["voice.referenceText", "reference_text", None, "reference_text", None]]
    expected = {f: ref for f in REFERENCE_RULE_FAMILIES}
    expected.update({f: [] for f in RULELESS_FAMILIES})
    expected.update({f: parse_rules(t) for f, t in SPECIAL_RULES.items()})
    c.eq("families covered by the rule tables", sorted(expected), sorted(manifests))
    map_rules = 0
    no_target = 0
    for f, m in manifests.items():
        got = [[r.get("logical"), r.get("upstream"), r.get("transform"), r.get("target"), r.get("when")]
               for r in m["paramMap"]]
        c.eq(f + ": paramMap", got, expected.get(f))
        for r in m["paramMap"]:
            c.eq(f + ": rule key order", list(r.keys()),
                 [k for k in ["logical", "upstream", "transform", "target", "when", "map", "onUnmapped"] if k in r])
            if "target" not in r:
                no_target += 1
            if r.get("transform") == "mapValue":
                map_rules += 1
                c.eq(f + ": map", r.get("map"), EXPECTED_MAPS.get(f))
                c.eq(f + ": onUnmapped", r.get("onUnmapped"), "drop")
            else:
                c.true(f + ": map or onUnmapped outside mapValue", "map" not in r and "onUnmapped" not in r)
    c.eq("mapValue rules", map_rules, 2)
    c.eq("rules without target", no_target, 7)
    c.eq("upstreams of rules without target",
         sorted({r.get("upstream") for m in manifests.values() for r in m["paramMap"] if "target" not in r}),
         ["language", "seed", "speed"])


def check_presets(c, manifests):
    kokoro = manifests["kokoro_tts"].get("presets", [])
    qwen = manifests["qwen3_tts"].get("presets", [])
    c.eq("preset families", sorted(f for f, m in manifests.items() if "presets" in m), ["kokoro_tts", "qwen3_tts"])
    c.eq("kokoro preset count", len(kokoro), 53)
    c.true("kokoro presets hold id, language, gender only",
           all(list(p.keys()) == ["id", "language", "gender"] for p in kokoro))
    c.eq("qwen3 preset count", len(qwen), 9)
    c.true("qwen3 presets hold all five keys",
           all(list(p.keys()) == ["id", "name", "language", "gender", "desc"] for p in qwen))
    genders = collections.Counter(p.get("gender") for p in kokoro + qwen)
    c.eq("preset genders", dict(genders), {"female": 33, "male": 29})
    c.eq("presets total", len(kokoro) + len(qwen), 62)
    c.eq("preset ids unique", len({p["id"] for p in kokoro}), len(kokoro))
    c.true("kokoro preset languages use region tags", any(p["language"] == "en-us" for p in kokoro))


def check_options(c, manifests, all_options):
    family_level = [o for f, v, o in all_options if v is None]
    variant_level = [o for f, v, o in all_options if v is not None]
    c.eq("family-level options", len(family_level), 459)
    c.eq("variant-level options", len(variant_level), 38)
    opts = [o for _, _, o in all_options]
    c.eq("options total", len(opts), 497)
    prefix = lambda o: o["key"].split(".", 1)[0]
    c.eq("family prefixes", dict(collections.Counter(prefix(o) for o in family_level)),
         {"options": 298, "session": 161})
    c.eq("variant prefixes", dict(collections.Counter(prefix(o) for o in variant_level)),
         {"options": 20, "session": 18})
    middle = [(f, o) for f, _, o in all_options if o["key"].split(".")[1] == f and o["key"].count(".") >= 2]
    c.eq("family-middle keys", dict(collections.Counter(prefix(o) for _, o in middle)),
         {"session": 21, "options": 2})
    c.true("family-middle keys only in the four families", all(f in RICH_FAMILIES for f, _ in middle))
    c.true("option keys are prefixed", all(prefix(o) in ("options", "session") for o in opts))
    for o in opts:
        c.true("key form " + o["key"],
               re.fullmatch(r"(options|session)\.([a-z0-9_]+\.)?[a-z0-9_]+", o["key"]) is not None)
    # keys that the front end migrates away from must not come back
    c.eq("voxcpm2 migrated keys",
         sorted(o["key"] for o in manifests["voxcpm2"]["advanced"]
                if o["key"] in ("options.guidance_scale", "options.num_inference_steps",
                                "options.text_chunk_mode", "options.max_tokens", "options.text_chunk_size")),
         ["options.guidance_scale", "options.num_inference_steps", "options.text_chunk_mode"])
    c.true("index_tts2 has no options.emotion",
           all(o["key"] != "options.emotion" for o in manifests["index_tts2"]["advanced"]))
    for f, _, o in all_options:
        parts = o["key"].split(".")
        if len(parts) > 2:
            c.true("%s: only the family id may stand in the middle of %s" % (f, o["key"]),
                   len(parts) == 3 and parts[1] == f)
    c.eq("types", dict(collections.Counter(o["type"] for o in opts)),
         {"int": 216, "float": 105, "enum": 81, "string": 65, "bool": 30})
    c.true("default in every option", all("default" in o for o in opts))
    bad = []
    float_int = float_frac = 0
    for o in opts:
        d = o.get("default")
        t = o["type"]
        if t == "int":
            ok = is_int(d)
        elif t == "float":
            ok = is_int(d) or isinstance(d, float)
            if is_int(d):
                float_int += 1
            elif isinstance(d, float):
                float_frac += 1
                ok = ok and d != int(d)
        elif t in ("enum", "string"):
            ok = isinstance(d, str)
        else:
            ok = isinstance(d, bool)
        if not ok:
            bad.append(o["key"])
    c.eq("defaults of the wrong kind", bad, [])
    c.eq("float defaults integer/fractional", (float_int, float_frac), (56, 49))
    c.eq("min/max/step", tuple(sum(1 for o in opts if k in o) for k in ("min", "max", "step")), (294, 91, 47))
    c.true("bounds only on numeric options",
           all(o["type"] in ("int", "float") for o in opts if any(k in o for k in ("min", "max", "step"))))
    c.eq("enum options with a list", sum(1 for o in opts if "options" in o), 42)
    c.true("lists only on enum options", all(o["type"] == "enum" for o in opts if "options" in o))
    c.eq("enum options without a list", sum(1 for o in opts if o["type"] == "enum" and "options" not in o), 39)
    c.eq("options with desc", sum(1 for o in opts if "desc" in o), 435)
    c.eq("pendingVerification", sum(1 for o in opts if "pendingVerification" in o), 0)
    c.eq("distinct keys", len({o["key"] for o in opts}), 182)
    lists = collections.Counter(tuple(o["options"]) for o in opts if "options" in o)
    top = lists.most_common(2)
    c.eq("most frequent list", top[0] if top else None, (tuple(CHUNK_MODES), 13))
    c.true("most frequent list is unique", len(top) < 2 or top[1][1] < top[0][1])
    order = ["key", "type", "label", "desc", "default", "min", "max", "step", "options",
             "pendingVerification"]
    for o in opts:
        c.eq(o["key"] + ": key order", list(o.keys()), [k for k in order if k in o])
    for fam, vid, expected in TELLING_OPTIONS:
        m = manifests.get(fam, {})
        if vid is None:
            pool = m.get("advanced", [])
        else:
            pool = next((v.get("advanced", []) for v in m.get("models", []) if v["id"] == vid), [])
        found = [o for o in pool if o["key"] == expected["key"]]
        w = "%s %s %s" % (fam, vid or "", expected["key"])
        if len(found) != 1:
            c.failures.append(w + ": not found exactly once")
            continue
        o = found[0]
        for k in ("type", "label", "default", "min", "max", "step", "options"):
            c.eq(w + " " + k, o.get(k), expected.get(k))
        c.eq(w + " default kind", type(o["default"]), type(expected["default"]))
        c.eq(w + " desc", "desc" in o, expected.get("desc", False))


# ---------------------------------------------------------------------------
# Main
# ---------------------------------------------------------------------------


def main():
    os.makedirs(REGISTRY_DIR, exist_ok=True)
    built = [fn() for fn in FAMILIES]
    built.sort(key=lambda m: m["family"])
    names = [m["family"] for m in built]
    assert len(names) == len(set(names)), "duplicate family"

    wanted = {m["family"] + ".json" for m in built}
    for stale in sorted(os.listdir(REGISTRY_DIR)):
        if stale.endswith(".json") and stale not in wanted:
            os.remove(os.path.join(REGISTRY_DIR, stale))

    sizes = {}
    for m in built:
        sizes[m["family"]] = write_file(os.path.join(REGISTRY_DIR, m["family"] + ".json"), render(m))
    template_text = json.dumps(server_template(), indent=2, ensure_ascii=False)
    template_size = write_file(os.path.join(ENGINES_DIR, "server.template.json"), template_text)

    # Re-read what was written, keeping key order, and check it.
    manifests = {}
    for m in built:
        with open(os.path.join(REGISTRY_DIR, m["family"] + ".json"), encoding="utf-8") as f:
            manifests[m["family"]] = json.load(f, object_pairs_hook=collections.OrderedDict)
    checker, all_models, all_options = check_registry(manifests, sizes)
    checker.eq("server.template.json bytes", template_size, TEMPLATE_SIZE)
    with open(os.path.join(ENGINES_DIR, "server.template.json"), encoding="utf-8") as f:
        template = json.load(f, object_pairs_hook=collections.OrderedDict)
    checker.eq("server template members",
               [(k, v) for k, v in template.items() if k != "_comment"],
               [("host", "127.0.0.1"), ("port", 0), ("backend", "cuda"), ("device", 0), ("threads", 0),
                ("lazy_load", True), ("max_loaded_models", 1), ("idle_unload_ms", 600000),
                ("min_free_memory_mb", 1024), ("busy_timeout_ms", 300000), ("voice_dir", ""),
                ("models", [])])
    checker.eq("server template comments", len(template.get("_comment", [])), 5)

    if checker.failures:
        for failure in checker.failures:
            print("FAIL " + failure, file=sys.stderr)
        print("%d check(s) failed" % len(checker.failures), file=sys.stderr)
        return 1
    total = sum(sizes.values())
    print("wrote %d manifests (%d bytes, largest %s %d bytes) and server.template.json (%d bytes)"
          % (len(built), total, max(sizes, key=sizes.get), max(sizes.values()), template_size))
    print("variants %d, presets %d, rules %d, options %d family + %d variant"
          % (len(all_models), sum(len(m.get("presets", [])) for m in manifests.values()),
             sum(len(m["paramMap"]) for m in manifests.values()),
             sum(1 for _, v, _ in all_options if v is None),
             sum(1 for _, v, _ in all_options if v is not None)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
