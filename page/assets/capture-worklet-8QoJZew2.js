// Runs in the audio thread: gathers the microphone's mono samples at the
// context's rate into pieces of 1600 samples (100 ms at 16 kHz) and posts
// each piece to the page. "flush" posts what is gathered so far, even
// nothing, so the page knows every sample before it has reached it.
const PIECE = 1600;

class CapturePieces extends AudioWorkletProcessor {
  constructor() {
    super();
    this.piece = new Float32Array(PIECE);
    this.filled = 0;
    this.port.onmessage = (event) => {
      if (event.data !== "flush") return;
      const rest = this.piece.slice(0, this.filled);
      this.filled = 0;
      this.port.postMessage({ samples: rest, last: true }, [rest.buffer]);
    };
  }

  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (!channel) return true;
    let at = 0;
    while (at < channel.length) {
      const take = Math.min(channel.length - at, PIECE - this.filled);
      this.piece.set(channel.subarray(at, at + take), this.filled);
      this.filled += take;
      at += take;
      if (this.filled === PIECE) {
        const full = this.piece;
        this.piece = new Float32Array(PIECE);
        this.filled = 0;
        this.port.postMessage({ samples: full, last: false }, [full.buffer]);
      }
    }
    return true;
  }
}

registerProcessor("capture-pieces", CapturePieces);
