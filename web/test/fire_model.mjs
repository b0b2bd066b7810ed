// A model of the fire of its own, for the study tests' expected frames: the
// buffer, the C library's generator and the sparks, one frame at a time, as
// the intro's description of a fire frame has them, with a step left out
// when asked and heat painted between frames. It never stamps a message, so
// it is the intro's fire up to frame 50, and the fire with the stamps left
// out after that.
const columns = 320, rows = 150, shownRows = 147, bandTop = 25, seedRow = 149;
const coolEmber = 55, hotEmber = 155, dot = 255, sparkCount = 15;

export function fireModel() {
  const fire = new Uint8Array(rows * columns);
  let state = 1;
  // rand(): state * 22695477 + 1 modulo 2^32, bits 16..30.
  const rand = () => {
    state = (Math.imul(state, 22695477) + 1) >>> 0;
    return (state >>> 16) & 0x7fff;
  };
  const sparks = [];
  for (let i = 0; i < sparkCount; ++i) sparks.push({ x: rand() % 310, countdown: rand() % 20 });
  let frame = 0;
  let shown = new Uint8Array(fire);  // what the next frame's picture shows: the buffer as it found it

  // One frame, `off` naming the steps left out: { seed, sparks, cooling }.
  function step(off = {}) {
    shown = new Uint8Array(fire);
    const found = shown;
    // Rows past the buffer read as zero.
    const quarter = (r, c) => (r < rows ? found[r * columns + c] >> 2 : 0);
    for (let r = 0; r < rows; ++r)
      for (let c = 0; c < columns; ++c) {
        let sum = quarter(r + 2, c) + (c === columns - 1 ? quarter(r + 2, 0) : quarter(r + 1, c + 1));
        if (c >= 1) sum += quarter(r + 1, c);
        if (c >= 2) sum += quarter(r + 1, c - 1);
        if (!off.cooling && sum >= 2 && sum <= 127) sum -= 1;
        fire[r * columns + c] = sum;
      }
    for (let c = 0; c < columns; ++c) {
      const v = rand();
      if (!off.seed) fire[seedRow * columns + c] = v & 1 ? hotEmber : coolEmber;
    }
    for (const spark of sparks) {
      for (let i = 0; i < 3; ++i) {
        const v = rand();
        if (!off.sparks) fire[seedRow * columns + spark.x + (v & 7)] = dot;
      }
      if (spark.countdown > 0) {
        --spark.countdown;
      } else {
        spark.x = rand() % 310;
        spark.countdown = rand() % 20;
      }
    }
    ++frame;
  }

  // Heat `value` written into the cells within 2 rows and columns of (row, column).
  function paint(row, column, value) {
    for (let r = Math.max(row - 2, 0); r <= Math.min(row + 2, rows - 1); ++r)
      for (let c = Math.max(column - 2, 0); c <= Math.min(column + 2, columns - 1); ++c) fire[r * columns + c] = value;
  }

  // The 320 x 200 picture of the latest frame, as palette indices: the
  // buffer it found, rows 0..146, from screen row 25.
  function picture() {
    const screen = new Uint8Array(320 * 200);
    screen.set(shown.subarray(0, shownRows * columns), bandTop * columns);
    return screen;
  }

  return { step, paint, picture, get frame() { return frame; }, at: (r, c) => fire[r * columns + c] };
}
