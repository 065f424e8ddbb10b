// The stage's one sound node, on the audio thread: keeps each sound's samples once and mixes whatever is
// playing into its output. Sounds become plays of this node, never new nodes: the web view keeps memory
// for every node a page ever made, so a node per sound grows without end over a long live.
class ToneMixer extends AudioWorkletProcessor {
  constructor() {
    super();
    /** @type {Map<string, Float32Array[]>} */
    this.sounds = new Map();
    /** @type {{ channels: Float32Array[], at: number, gain: number }[]} */
    this.voices = [];
    /** @param {MessageEvent} event */
    this.port.onmessage = ({ data }) => {
      if (data.type === 'sound') {
        this.sounds.set(data.key, data.channels);
      } else if (data.type === 'play') {
        const channels = this.sounds.get(data.key);
        if (channels) this.voices.push({ channels, at: 0, gain: data.gain });
      } else if (data.type === 'forget') {
        this.sounds.delete(data.key);
      }
    };
  }

  /**
   * @param {Float32Array[][]} _inputs
   * @param {Float32Array[][]} outputs
   */
  process(_inputs, outputs) {
    const output = outputs[0];
    const frames = output[0].length;
    let kept = 0;
    for (const voice of this.voices) {
      const length = voice.channels[0].length;
      const count = Math.min(frames, length - voice.at);
      for (let c = 0; c < output.length; c += 1) {
        const from = voice.channels[Math.min(c, voice.channels.length - 1)];
        const to = output[c];
        for (let i = 0; i < count; i += 1) to[i] += from[voice.at + i] * voice.gain;
      }
      voice.at += count;
      if (voice.at < length) this.voices[kept++] = voice;
    }
    this.voices.length = kept;
    return true;
  }
}

registerProcessor('zunivo-mixer', ToneMixer);
