// Fixed Chinese texts that stand as they are in both languages: the form checks and run
// messages of the synthesis form, the help rows of expert options, the editor's placeholder and
// the export dialog's field labels.

const FIXED_TEXTS: Record<string, string> = {
  "synth.emptyText": "请输入要合成的文本",
  "synth.textTooLong": "已超出单段上限（{max}），请分段或启用长文本分段",
  "synth.voiceModeUnsupported": "该引擎不支持当前音色来源，请改用其他模式或切换引擎",
  "synth.voiceModeUnknown": "未知的音色来源",
  "synth.presetRequired": "请选择预设音色",
  "synth.refAudioRequired": "请选择参考音频",
  "synth.currentModel": "当前模型",
  "synth.designRequired": "请填写音色描述",
  "synth.multispeakerTooMany": "多说话人最多支持 4 段参考音频",
  "synth.failed": "生成失败",
  "synth.engineNotReady": "引擎未就绪，请先启动推理服务",
  "synth.downloading": "正在下载模型 {name}",
  "synth.registering": "正在把模型注册到推理服务…",
  "synth.registerFailed": "模型已就绪，但推理服务重启失败，无法继续生成",
  "synth.downloadFailed": "模型 {name} 下载失败，已停止生成",
  "synth.downloaded": "模型下载完成，正在注册到推理服务…",
  "synth.restartAfterDownloadFailed": "模型已下载，但推理服务重启失败，无法继续生成",
  "synth.loadFailedWith": "模型加载失败：{value}",
  "synth.loadFailed": "模型加载失败，无法开始生成",
  "expert.help": "设置说明",
  "expert.type": "类型：",
  "expert.default": "默认值：",
  "expert.range": "取值范围：",
  "expert.unbounded": "不限",
  "expert.step": "，步长",
  "expert.options": "可选值：",
  "expert.pendingNote": "⚠ 该参数待实测，默认/取值范围可能不准确",
  "editor.placeholder": "在此输入要合成的文本……",
  "saveDialog.format": "格式",
  "saveDialog.bitrate": "码率",
  "saveDialog.dir": "目录",
};

/** The fixed text of `key` with its `{name}` placeholders filled, or null for another key. */
export function fixedText(key: string, values: Record<string, string | number> = {}): string | null {
  const template = FIXED_TEXTS[key];
  if (template === undefined) return null;
  return template.replace(/\{([A-Za-z]+)\}/g, (whole, name: string) =>
    name in values ? String(values[name]) : whole,
  );
}
