// The dialogs' texts as they first draw, counted and worded from their inputs.
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { AbsorbPlanDto, StackBranchDto } from "../bridge/records";
import { AbsorbDialog } from "./AbsorbDialog";
import { DeleteFinishedDialog } from "./DeleteFinishedDialog";
import { ResetDialog } from "./ResetDialog";
import { UndoDialog } from "./UndoDialog";
import { IdentityDialog } from "./IdentityDialog";

const text = (html: string) => html.replace(/<[^>]+>/g, "").replace(/&#x27;/g, "'");
const noop = () => {};

describe("dialog texts", () => {
  it("absorb: counts hunks and targets, lists the unplaced with their reasons", () => {
    const plan: AbsorbPlanDto = {
      targets: [
        {
          commit: "a".repeat(40),
          short: "aaaaaaa",
          summary: "Add parser",
          hunks: [
            { path: "src/p.c", header: "@@ -1 +1 @@", added: 2, removed: 1 },
            { path: "src/q.c", header: "@@ -4 +4 @@", added: 1, removed: 0 },
          ],
        },
      ],
      unplaced: [{ path: "new.txt", header: "@@ -0,0 +1 @@", reason: "new file — no commit owns it yet" }],
    };
    const out = text(renderToStaticMarkup(<AbsorbDialog plan={plan} busy={false} onConfirm={noop} onClose={noop} />));
    expect(out).toContain("2 changes into 1 commit, as fixup! commits on top.");
    expect(out).toContain("src/p.c+2−1");
    expect(out).toContain("Left alone — these need you to decide:");
    expect(out).toContain("new.txtnew file — no commit owns it yet");
    expect(out).toContain("Write 1 fixup");
    const none = renderToStaticMarkup(<AbsorbDialog plan={{ targets: [], unplaced: plan.unplaced }} busy={false} onConfirm={noop} onClose={noop} />);
    expect(text(none)).toContain("Nothing here belongs to a commit on this branch.");
    expect(none).toMatch(/<button[^>]*disabled=""[^>]*>Write 0 fixups</);
  });

  it("finished: tags squashed and merged branches and notes the squashed ones", () => {
    const b = (name: string, state: StackBranchDto["state"], landedIn: string | null = null): StackBranchDto => ({
      name, tip: "f".repeat(40), parent: null, commitsAhead: 0, rebaseFrom: null, state, isTrunk: false, landedIn,
    });
    const html = renderToStaticMarkup(
      <DeleteFinishedDialog branches={[b("old", "landed"), b("sq", "squashed", "1234567890".repeat(4))]} busy={false} onConfirm={noop} onClose={noop} />,
    );
    expect(html).toContain('title="Its change is commit 1234567 on the trunk"');
    expect(text(html)).toContain("One is squash-merged");
    expect(text(html)).toContain("Delete 2 branches");
  });

  it("reset, undo and identity word themselves from their inputs", () => {
    const reset = text(renderToStaticMarkup(<ResetDialog branch="HEAD" rev={"9".repeat(40)} busy={false} onReset={noop} onClose={noop} />));
    expect(reset).toContain("HEAD will point at 99999999. The commits");
    const undo = (dirty: boolean) =>
      text(
        renderToStaticMarkup(
          <UndoDialog undoable={{ branch: "main", what: "commit (amend): x", from: "1".repeat(40), to: "2".repeat(40), dirty }} busy={false} onUndo={noop} onClose={noop} />,
        ),
      );
    expect(undo(true)).toContain("Move main back to where it was before amending the last commit.");
    expect(undo(true)).not.toContain("Undo and discard");
    expect(undo(false)).toContain("Undo and discard");
    const inherited = renderToStaticMarkup(
      <IdentityDialog identity={{ name: "Ada", email: "ada@x", source: "inherited" }} onSave={noop} onClear={noop} onClose={noop} />,
    );
    expect(text(inherited)).toContain("Inherited from your global config as ada@x. Setting one here changes this repository only.");
    expect(inherited).toContain('placeholder="Ada"');
    expect(text(inherited)).not.toContain("Use my global identity");
  });
});
