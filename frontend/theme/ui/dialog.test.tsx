import * as React from "react";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { AlertDialog, AlertDialogContent, AlertDialogTitle } from "./alert-dialog";
import { Backdrop, Dialog, DialogContent, DialogTitle } from "./dialog";

function Harness({ outer, inner }: { outer: boolean; inner: boolean }) {
  return (
    <Dialog open={outer}>
      <DialogContent>
        <DialogTitle>Outer</DialogTitle>
        <AlertDialog open={inner}>
          <AlertDialogContent>
            <AlertDialogTitle>Inner</AlertDialogTitle>
          </AlertDialogContent>
        </AlertDialog>
      </DialogContent>
    </Dialog>
  );
}

describe("modal dialogs", () => {
  it("mark the page while a backdrop covers it, until the body has its pointer back, nested ones too", async () => {
    // Whenever the body's pointer is off, the page must be marked, or the web
    // view restyles the whole page for it.
    const unmarked: string[] = [];
    const watch = new MutationObserver(() => {
      if (document.body.style.pointerEvents === "none" && document.body.dataset.backdrop === undefined) unmarked.push("unmarked");
    });
    watch.observe(document.body, { attributes: true, attributeFilter: ["style", "data-backdrop"] });
    const { rerender } = render(<Harness outer={false} inner={false} />);
    expect(document.body.dataset.backdrop).toBeUndefined();

    rerender(<Harness outer inner={false} />);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await waitFor(() => expect(document.body.style.pointerEvents).toBe("none"));
    expect(document.body.dataset.backdrop).toBe("");

    rerender(<Harness outer inner />);
    rerender(<Harness outer inner={false} />);
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(document.body.dataset.backdrop).toBe("");

    rerender(<Harness outer={false} inner={false} />);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(document.body.style.pointerEvents).toBe(""));
    await waitFor(() => expect(document.body.dataset.backdrop).toBeUndefined());
    watch.disconnect();
    expect(unmarked).toEqual([]);
  });

  it("keep the mark when the backdrop goes before the panel's layer gives the pointer back", async () => {
    const { unmount } = render(<Backdrop open />);
    document.body.style.pointerEvents = "none";
    unmount();
    expect(document.body.dataset.backdrop).toBe("");
    document.body.style.pointerEvents = "";
    await waitFor(() => expect(document.body.dataset.backdrop).toBeUndefined());
  });

  it("close on a press on the backdrop and on Escape", async () => {
    const user = userEvent.setup();
    function Controlled() {
      const [open, setOpen] = React.useState(true);
      return (
        <Dialog open={open} onOpenChange={setOpen}>
          <DialogContent>
            <DialogTitle>Panel</DialogTitle>
          </DialogContent>
        </Dialog>
      );
    }
    const { unmount } = render(<Controlled />);
    const backdrop = document.querySelector<HTMLElement>('[data-state="open"][aria-hidden="true"].fixed')!;
    await user.pointer({ keys: "[MouseLeft]", target: backdrop });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    unmount();

    render(<Controlled />);
    await act(async () => {
      await user.keyboard("{Escape}");
    });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
