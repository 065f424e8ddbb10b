// The peer the stream benchmark measures us against: event fan-out as a plain Node server would do it, one
// res.write per open stream per event, nothing stored. It answers only the routes the benchmark drives, with
// the same event text. Prints "http://127.0.0.1:PORT/" once listening (argv[2]: the port, 0 for any).
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';

const streams = new Set();
const charges = new Map();
const round = {
  durationMs: 3600000, id: randomBytes(12).toString('hex'), leftLabel: '22', loop: false, rightLabel: '13',
  startedAt: Date.now(),
};
const score = { left: 0, nulo: 0, right: 0 };
const view = () => ({ last: null, remainingMs: round.startedAt + round.durationMs - Date.now(), round, score });

const send = (res, status, body) => {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
};

const readBody = (req) => new Promise((resolve) => {
  let text = '';
  req.setEncoding('utf8');
  req.on('data', (part) => { text += part; });
  req.on('end', () => {
    try { resolve(JSON.parse(text || '{}')); } catch { resolve({}); }
  });
});

const server = createServer(async (req, res) => {
  const path = req.url.split('?')[0];
  if (req.method === 'GET' && path === '/api/events') {
    res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-store',
      Connection: 'keep-alive' });
    res.write(`data: ${JSON.stringify({ ...view(), type: 'round' })}\n\n`);
    streams.add(res);
    req.on('close', () => streams.delete(res));
    return;
  }
  if (req.method === 'GET' && path === '/api/round') return send(res, 200, view());
  if (req.method !== 'POST') return send(res, 404, { error: 'not found' });
  const body = await readBody(req);
  if (path === '/admin/login') return send(res, 200, { token: randomBytes(32).toString('base64url') });
  if (path === '/admin/round') return send(res, 200, view());
  if (path === '/api/votes') {
    const id = randomBytes(12).toString('hex');
    charges.set(id, { urna: body.urna, votes: body.reais, viewer: 'ben**', confirmed: false });
    return send(res, 200, { id });
  }
  const confirm = path.match(/^\/admin\/payments\/([0-9a-f]{24})\/confirm$/);
  const charge = confirm && charges.get(confirm[1]);
  if (!charge) return send(res, 404, { error: 'not found' });
  if (!charge.confirmed) {
    charge.confirmed = true;
    score[charge.urna] += charge.votes;
    const text = `data: ${JSON.stringify({ paymentId: confirm[1], type: 'vote', urna: charge.urna,
      viewer: charge.viewer, votes: charge.votes })}\n\n`;
    for (const stream of streams) stream.write(text);
  }
  return send(res, 200, { status: 'confirmed' });
});

server.listen(Number(process.argv[2] ?? 0), '127.0.0.1', () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
