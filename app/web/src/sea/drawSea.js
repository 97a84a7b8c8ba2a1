// The animated sea of the sign-in panel's art side: a still sun over four drifting waves.

const SUN = '#FFC94D';
const WAVES = ['#4FD8E0', '#15A0AC', '#2E7D82', '#1A3F4C'];

// One frame handle for the whole page, so that at most one loop runs.
let frame = 0;

function paint(canvas, t) {
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  const r = window.devicePixelRatio || 1;
  const pw = Math.round(w * r);
  const ph = Math.round(h * r);
  // The height is compared too: a window resized only in height would otherwise stretch
  // the old picture.
  if (canvas.width !== pw || canvas.height !== ph) {
    canvas.width = pw;
    canvas.height = ph;
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(r, 0, 0, r, 0, 0);
  ctx.clearRect(0, 0, w, h);

  ctx.fillStyle = SUN;
  ctx.beginPath();
  ctx.arc(0.72 * w, 0.26 * h, 0.09 * Math.min(w, h), 0, Math.PI * 2);
  ctx.fill();

  ctx.lineWidth = 2;
  WAVES.forEach((colour, u) => {
    ctx.strokeStyle = colour;
    ctx.globalAlpha = 0.9 - 0.15 * u;
    const y0 = h * (0.42 + 0.07 * u);
    ctx.beginPath();
    for (let x = 0; x <= w; x += 6) {
      const y = y0 + Math.sin(x / (60 + 14 * u) + t / 900 + u) * (6 + 2 * u);
      if (x === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    }
    ctx.stroke();
  });
  ctx.globalAlpha = 1;
}

/** Starts (or restarts) the animation of the canvas with id "sea"; does nothing without one. */
export function drawSea() {
  const canvas = document.getElementById('sea');
  if (!canvas) return;
  const still = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  cancelAnimationFrame(frame);
  const step = (t) => {
    if (!canvas.isConnected) return;
    paint(canvas, t);
    if (!still) frame = requestAnimationFrame(step);
  };
  frame = requestAnimationFrame(step);
}
