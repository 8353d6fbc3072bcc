// A lane-heavy history as a git fast-import stream: many branches taking commits at once and
// merging each other, tags on main and a few remote-tracking branches.
export function meshStream(commits, branches = 24, seed = 7) {
  let state = seed >>> 0;
  const random = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  const pick = (list) => list[Math.floor(random() * list.length)];
  const names = ["main", ...Array.from({ length: branches - 1 }, (_, i) => `topic-${String(i + 1).padStart(2, "0")}`)];
  const authors = ["Ada Lovelace", "Grace Hopper", "Edsger Dijkstra", "Barbara Liskov"];
  const tips = new Map();
  const mainMarks = [];
  const out = [];
  let mark = 0;
  let when = 1_600_000_000;
  const commit = (branch, parents, message) => {
    mark++;
    when += 1 + Math.floor(random() * 90);
    const author = pick(authors);
    const email = `${author.toLowerCase().replace(" ", ".")}@example.org`;
    out.push(`commit refs/heads/${branch}\nmark :${mark}\n`);
    out.push(`author ${author} <${email}> ${when} +0000\ncommitter ${author} <${email}> ${when} +0000\n`);
    out.push(`data ${Buffer.byteLength(message)}\n${message}\n`);
    if (parents.length > 0) out.push(`from :${parents[0]}\n`);
    for (const p of parents.slice(1)) out.push(`merge :${p}\n`);
    out.push(`M 644 inline ${branch}.txt\ndata <<END\n${branch} ${mark}\nEND\n\n`);
    tips.set(branch, mark);
    if (branch === "main") mainMarks.push(mark);
    return mark;
  };
  commit("main", [], "Initial commit");
  while (mark < commits) {
    const branch = random() < 0.7 ? pick(names) : "main";
    let parents;
    if (!tips.has(branch)) parents = [tips.get("main")];
    else if (random() < 0.06) parents = [tips.get(branch), tips.get(pick([...tips.keys()].filter((b) => b !== branch)))];
    else parents = [tips.get(branch)];
    commit(branch, parents, `Change ${mark + 1} on ${branch}`);
  }
  mainMarks.filter((_, i) => i % 40 === 5).forEach((m, i) => out.push(`reset refs/tags/v${i}.0\nfrom :${m}\n\n`));
  out.push(`reset refs/remotes/origin/main\nfrom :${mainMarks[mainMarks.length - 10]}\n\n`);
  for (const b of [...tips.keys()].slice(1, 4)) out.push(`reset refs/remotes/origin/${b}\nfrom :${tips.get(b)}\n\n`);
  return out.join("");
}
